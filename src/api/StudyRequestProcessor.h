#pragma once

#include "http/ResourceHandler.h"

class AETitlesCache;

// The archived studies as the administration front-end searches, reads, downloads, deletes and
// sends them. Each handler runs on the connection thread and keeps no state.
class StudyRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/studies": the studies matching the query's filters, sorted and paged by an
    // "items" Range.
    static Http::ResponseData getStudies(const Http::Request& request, const Parameters&);
    // GET "/v2/studies/{study-uid}": the study as JSON, or all its files as a zip archive.
    static Http::ResponseData getStudy(const Http::Request& request, const Parameters& parameters);
    // DELETE "/v2/studies/{study-uid}": the index rows at once, the files in the background.
    static Http::ResponseData removeStudy(const Http::Request&, const Parameters& parameters);
    // GET "/v2/studies/{study-uid}/series": every series of the study, with its status codes.
    static Http::ResponseData getStudySeries(const Http::Request&, const Parameters& parameters);
    // POST "/v2/studies/{study-uid}/move?aetitle-id=N": every object of the study to a known peer.
    static Http::ResponseData moveStudy(const AETitlesCache& peers, const Http::Request& request,
                                        const Parameters& parameters);
};
