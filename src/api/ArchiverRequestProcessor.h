#pragma once

#include "exchange/ContextManager.h"
#include "exchange/ArchiveContext.h"
#include "http/ResourceHandler.h"

// The archiver sessions: pack a study or series into a zip in the background, watch it, download
// it (whole or by byte range) and delete it. Handlers keep no state; the sessions live in the table they are given.
class ArchiverRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/archiver": [{"id", "status"}], or an empty object when there is no session.
    static Http::ResponseData listSessions(ContextManager<ArchiveContext>& sessions, const Http::Request&,
                                           const Parameters&);
    // POST "/v2/archiver" {"studyUid" | "seriesUid"}: 201 {"id", "filesCount"}; 400; 500.
    static Http::ResponseData createArchive(ContextManager<ArchiveContext>& sessions, const Http::Request& request,
                                            const Parameters&);
    // GET "/v2/archiver/{session-id}": the state; 404.
    static Http::ResponseData getState(ContextManager<ArchiveContext>& sessions, const Http::Request&,
                                       const Parameters& parameters);
    // DELETE "/v2/archiver/{session-id}": stops the packing after the current file, deletes the
    // zip; 204; 404.
    static Http::ResponseData deleteSession(ContextManager<ArchiveContext>& sessions, const Http::Request&,
                                            const Parameters& parameters);
    // GET "/v2/archiver/{session-id}/result": 200 (whole) or 206 (a "bytes" range) with the zip
    // streamed from its file; 204 until finished; 404; 416.
    static Http::ResponseData getResult(ContextManager<ArchiveContext>& sessions, const Http::Request& request,
                                        const Parameters& parameters);
};
