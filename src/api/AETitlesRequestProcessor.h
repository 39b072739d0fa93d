#pragma once

#include "http/ResourceHandler.h"

class AETitlesCache;
class ServerState;

// The known peers as the administration front-end lists, creates, changes, deletes and echoes
// them, with their certificate files. Records are read from the AE title cache, which is reloaded
// after every change of the table so that the DICOM and DICOMweb services see it at once. Each
// handler runs on the connection thread and keeps no state of its own.
class AETitlesRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // `peers` and `state` (whose restart flag a changed peer sets) must outlive the processor.
    AETitlesRequestProcessor(AETitlesCache& peers, ServerState& state);

    // GET "/v2/aetitles[?type=dicom|wado]": every record of the type (both without one).
    Http::ResponseData getAETitles(const Http::Request& request, const Parameters&) const;
    // POST "/v2/aetitles": 201 with the stored record in compact JSON and its "location".
    Http::ResponseData addAETitle(const Http::Request& request, const Parameters&) const;
    // GET "/v2/aetitles/transfer-syntaxes": the names a record may prefer, "As it is" first.
    static Http::ResponseData getTransferSyntaxes(const Http::Request&, const Parameters&);
    Http::ResponseData getAETitle(const Http::Request&, const Parameters& parameters) const;
    // PUT "/v2/aetitles/{aetitle-id}": a body "id" other than 0 must be the path's.
    Http::ResponseData updateAETitle(const Http::Request& request, const Parameters& parameters) const;
    // DELETE "/v2/aetitles/{aetitle-id}": the row and its certificate file.
    Http::ResponseData removeAETitle(const Http::Request&, const Parameters& parameters) const;
    // POST "/v2/aetitles/{aetitle-id}/echo?timeout=N": a C-ECHO (N seconds, 0 for 3); its outcome
    // is told in the body.
    Http::ResponseData echo(const Http::Request& request, const Parameters& parameters) const;
    // GET "/v2/aetitles/{aetitle-id}/certificate": the file name as JSON, or the file itself.
    Http::ResponseData getCertificate(const Http::Request& request, const Parameters& parameters) const;
    // PUT "/v2/aetitles/{aetitle-id}/certificate": the body becomes the record's certificate file.
    Http::ResponseData updateCertificate(const Http::Request& request, const Parameters& parameters) const;
    // DELETE "/v2/aetitles/{aetitle-id}/certificate".
    Http::ResponseData removeCertificate(const Http::Request&, const Parameters& parameters) const;

private:
    AETitlesCache& m_peers;
    ServerState& m_state;
};
