#pragma once

#include "http/ResourceHandler.h"

// The known peers as the administration front-end lists, creates, changes, deletes and echoes
// them, with their certificate files. Records are read from the AE title cache, which is reloaded
// after every change of the table so that the DICOM and DICOMweb services see it at once. Each
// handler runs on the connection thread and keeps no state.
class AETitlesRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/aetitles[?type=dicom|wado]": every record of the type (both without one).
    static Http::ResponseData getAETitles(const Http::Request& request, const Parameters&);
    // POST "/v2/aetitles": 201 with the stored record in compact JSON and its "location".
    static Http::ResponseData addAETitle(const Http::Request& request, const Parameters&);
    // GET "/v2/aetitles/transfer-syntaxes": the names a record may prefer, "As it is" first.
    static Http::ResponseData getTransferSyntaxes(const Http::Request&, const Parameters&);
    static Http::ResponseData getAETitle(const Http::Request&, const Parameters& parameters);
    // PUT "/v2/aetitles/{aetitle-id}": a body "id" other than 0 must be the path's.
    static Http::ResponseData updateAETitle(const Http::Request& request, const Parameters& parameters);
    // DELETE "/v2/aetitles/{aetitle-id}": the row and its certificate file.
    static Http::ResponseData removeAETitle(const Http::Request&, const Parameters& parameters);
    // POST "/v2/aetitles/{aetitle-id}/echo?timeout=N": a C-ECHO (N seconds, 0 for 3); its outcome
    // is told in the body.
    static Http::ResponseData echo(const Http::Request& request, const Parameters& parameters);
    // GET "/v2/aetitles/{aetitle-id}/certificate": the file name as JSON, or the file itself.
    static Http::ResponseData getCertificate(const Http::Request& request, const Parameters& parameters);
    // PUT "/v2/aetitles/{aetitle-id}/certificate": the body becomes the record's certificate file.
    static Http::ResponseData updateCertificate(const Http::Request& request, const Parameters& parameters);
    // DELETE "/v2/aetitles/{aetitle-id}/certificate".
    static Http::ResponseData removeCertificate(const Http::Request&, const Parameters& parameters);
};
