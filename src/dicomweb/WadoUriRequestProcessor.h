#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// WADO-URI: one stored object named by its study, series and object UIDs in the query, answered
// as its stored file (application/dicom, byte for byte), a JPEG or PNG picture of one frame
// (frames counted from 1), or the document of an Encapsulated PDF object. The answer is the bare
// body, not multipart.
class WadoUriRequestProcessor {
public:
    // 400 for a request type other than "WADO", a missing UID, only one of windowCenter and
    // windowWidth, a frame number below 1, a side below 0 or above the cap, or an object without
    // the asked content; 404 when no object has those UIDs.
    static Http::ResponseData retrieve(const Http::Request& request, const Http::ResourceHandler::Parameters& path);
};
