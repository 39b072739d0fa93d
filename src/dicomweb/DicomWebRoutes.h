#pragma once

class StoreDicomFileOperationManager;

namespace Http {
class Server;
}

// The route table of the DICOMweb service: WADO-RS, QIDO-RS, STOW-RS, UPS-RS, WADO-URI and the
// CORS preflight, in matching order.
class DicomWebRoutes {
public:
    // Appends the routes to the server's request middlewares; once, before it listens. Stores run
    // through `storePipeline`, which must outlive the server.
    static void registerAll(Http::Server& server, StoreDicomFileOperationManager& storePipeline);
};
