#pragma once

#include "http/ResourceHandler.h"

class ServerState;

// The TLS certificate and key files of the DICOM services, and the certificates folder they lie
// in. Files are handed over as opaque bytes; nothing here reads a certificate. A new file is used
// from the next start, which the server state's restart flag announces.
class ModulesDicomTlsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;
    using Callback = Http::ResourceHandler::Callback;

    enum class TlsFile { Root, ScpPublic, ScpPrivate, ScuPublic, ScuPrivate };

    // GET of a file: 200 with its bytes, 404 with a reason when none has been uploaded; private keys
    // are never handed out (403).
    static Callback download(TlsFile file);
    // PUT of a file ("application/octet-stream", not empty): the old file is kept as "<file>.bak"
    // and the new one takes its place whole or not at all; keys are readable by the owner only. A
    // file stored sets the restart flag of `state`, which must outlive the callback. A file whose
    // folder does not exist is refused (409 with a reason): the folder is not made here.
    static Callback upload(ServerState& state, TlsFile file);

    static Http::ResponseData getCertsPath(const Http::Request&, const Parameters&);
    // PUT "/v2/modules/dicom/tls/certs" with {"certDirPath": folder}.
    static Http::ResponseData updateCertsPath(const Http::Request& request, const Parameters&);

    static Http::ResponseData sendFile(const QString& path);
    static Http::ResponseData storeFile(ServerState& state, const QString& path, bool secret,
                                        const Http::Request& request);
};
