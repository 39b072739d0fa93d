#pragma once

namespace Http {
class Server;
}

// The route table of the DICOMweb service: WADO-RS, QIDO-RS, STOW-RS, UPS-RS, WADO-URI and the
// CORS preflight, in matching order.
class DicomWebRoutes {
public:
    // Appends the routes to the server's request middlewares; once, before it listens.
    static void registerAll(Http::Server& server);
};
