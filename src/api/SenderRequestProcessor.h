#pragma once

#include "exchange/ContextManager.h"
#include "exchange/UploadContext.h"
#include "http/ResourceHandler.h"

// The sender sessions: start an upload of a study or series to another node, watch it, stop and
// forget it. Handlers keep no state; the sessions live in the table they are given.
class SenderRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // POST "/v2/sender?data-type=dicom|raw": 201 {"id", "objectsCount"}; 400 for another type or
    // an unusable body; 404 when the study or series of a DICOM upload has no stored object; 500
    // when the objects can't be looked up. A session that did not start is not kept.
    static Http::ResponseData startUpload(ContextManager<UploadContext>& sessions, const Http::Request& request,
                                          const Parameters&);
    // GET "/v2/sender/{session-id}[?last-image=1]": the state; 404.
    static Http::ResponseData getUploadState(ContextManager<UploadContext>& sessions, const Http::Request& request,
                                             const Parameters& parameters);
    // DELETE "/v2/sender/{session-id}": stops the upload (within moments, even when the
    // destination hangs) and forgets the session; 204; 404.
    static Http::ResponseData cancelUpload(ContextManager<UploadContext>& sessions, const Http::Request&,
                                           const Parameters& parameters);
};
