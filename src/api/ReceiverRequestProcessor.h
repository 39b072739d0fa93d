#pragma once

#include "exchange/ContextManager.h"
#include "exchange/ReceiverContext.h"
#include "http/ResourceHandler.h"

// The receiver sessions: another node opens one, uploads files (whole or in chunks), lists them,
// imports them through the store pipeline and ends the session. Handlers keep no state; the sessions live in the table
// they are given.
class ReceiverRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // POST "/v2/receiver" {"expectedSize"}: 201 {"id", "chunkSize"}; 400; 415; 507 when the
    // temporary folder can't be made or lacks the room.
    static Http::ResponseData createSession(ContextManager<ReceiverContext>& sessions, const Http::Request& request,
                                            const Parameters&);
    // POST "/v2/receiver/{session-id}": a file or a chunk; 200; 400; 404; 411; 416; 500.
    static Http::ResponseData receiveFile(ContextManager<ReceiverContext>& sessions, const Http::Request& request,
                                          const Parameters& parameters);
    // GET "/v2/receiver/{session-id}?type=pending|committed|failed", paged by an "items" range.
    static Http::ResponseData getFiles(ContextManager<ReceiverContext>& sessions, const Http::Request& request,
                                       const Parameters& parameters);
    // POST "/v2/receiver/{session-id}/commit": 204 when every pending file was imported through
    // `pipeline`; 500 otherwise (also when nothing was pending), naming each refused file and why;
    // 404.
    static Http::ResponseData commit(ContextManager<ReceiverContext>& sessions,
                                     StoreDicomFileOperationManager& pipeline, const Http::Request&,
                                     const Parameters& parameters);
    // DELETE "/v2/receiver/{session-id}": 204; 404.
    static Http::ResponseData deleteSession(ContextManager<ReceiverContext>& sessions, const Http::Request&,
                                            const Parameters& parameters);
};
