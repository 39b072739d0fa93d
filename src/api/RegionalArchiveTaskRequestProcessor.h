#pragma once

#include "http/ResourceHandler.h"

class ServerState;

// The regional archive as the administration front-end configures it: its connection
// settings, a C-ECHO to it and its TLS certificate, which lives in a fixed file of the trusted
// certificates folder.
class RegionalArchiveTaskRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    static Http::ResponseData getSettings(const Http::Request&, const Parameters&);
    // PUT "/v2/tasks/regional-pacs": every setting but the certificate path, checked and written in
    // one transaction; a refused value answers 400 with the reason.
    static Http::ResponseData updateSettings(ServerState& state, const Http::Request& request, const Parameters&);
    // POST "/v2/tasks/regional-pacs/echo?timeout=N": a C-ECHO (N seconds; without N the upstream
    // archive's connection time-out); a failed echo is still a 200 answer.
    static Http::ResponseData echo(const Http::Request& request, const Parameters&);
    // Every series waits for upload again; answers 204.
    static Http::ResponseData restart(ServerState& state, const Http::Request&, const Parameters&);
    // Series whose upload failed wait again, but for those failed for a transient network reason.
    static Http::ResponseData resetFailedStatus(ServerState& state, const Http::Request&, const Parameters&);
    static Http::ResponseData getSummary(const ServerState& state, const Http::Request&, const Parameters&);
    // GET "/v2/tasks/regional-pacs/certificate": JSON or, for "application/octet-stream", the file
    // (404 when it is missing, 409 when the stored path is not in the certificates folder).
    static Http::ResponseData getCertificate(const Http::Request& request, const Parameters&);
    // PUT with the certificate as "application/octet-stream": replaces the file whole.
    static Http::ResponseData updateCertificate(const Http::Request& request, const Parameters&);
    // DELETE: removes the file and its path; 404 when none is set, 409 as for GET.
    static Http::ResponseData removeCertificate(const Http::Request&, const Parameters&);
};
