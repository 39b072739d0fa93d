#pragma once

#include "http/Middleware.h"

#include <QString>

#include <functional>

class AETitlesCache;

// The DICOMweb server's headers middleware that admits a client by its address, before the body
// is read (or asked for). A known DICOMweb client (a "wado" peer) needs the right of the request; a
// client that is not known is admitted only while "dicom/accept_unknown" is on, and then only to
// read (search, retrieve, CORS preflight): writing needs a known client with the store right.
class WadoRightsCheckerMiddleware : public Http::HeadersMiddleware {
public:
    // What a request needs: an AERights bit, or one of these.
    static constexpr int noRight = 0;  // OPTIONS: anyone admitted at all may ask
    // Methods no DICOMweb route serves (DELETE, PATCH, ...): passed on to the routes' 405.
    static constexpr int neverAllowed = -1;

    using AcceptUnknown = std::function<bool()>;

    // `acceptUnknown` is asked at every request.
    WadoRightsCheckerMiddleware(const AETitlesCache& peers, AcceptUnknown acceptUnknown);

    Http::MiddlewareResult handle(const Http::Request& request, Http::Response& response) override;

    // GET and HEAD of a search resource (last path piece "studies", "series" or "instances") need
    // find, other GETs get; POST and PUT need store; OPTIONS needs noRight.
    static int requiredWebRight(const QString& method, const QString& decodedPath);

private:
    const AETitlesCache& m_peers;
    AcceptUnknown m_acceptUnknown;
};
