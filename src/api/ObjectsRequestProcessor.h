#pragma once

#include "http/ResourceHandler.h"

// One stored object as the administration front-end reads it: its index entry, its file, a
// picture of its first frame, the listing of its attributes and the document or video it carries.
// Each handler runs on the connection thread and keeps no state.
class ObjectsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET: JSON, the DICOM file, or a PNG or JPEG picture ("cols", "rows", "backgroung-color",
    // "add-annotations"), by the Accept header. Study and series UIDs of the path are not compared.
    static Http::ResponseData getObject(const Http::Request& request, const Parameters& parameters);
    // GET ".../tags": every attribute as the toolkit's XML listing. On the long path the object
    // must belong to the series and study named.
    static Http::ResponseData getDicomTags(const Http::Request&, const Parameters& parameters);
    // GET ".../payload": the encapsulated PDF or the MPEG video, with byte ranges; 204 for other
    // objects. On the long path the object must belong to the series and study named.
    static Http::ResponseData getObjectPayload(const Http::Request& request, const Parameters& parameters);
};
