#include "dicomweb/WadoRightsCheckerMiddleware.h"

#include "core/logging/LogStream.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "http/Request.h"
#include "http/Response.h"

namespace {

bool isReadRight(int right)
{
    return right == WadoRightsCheckerMiddleware::noRight || right == AERights::Find || right == AERights::Get;
}

bool isMethod(const QString& method, const char* name)
{
    return method.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

Http::MiddlewareResult wadoRightsCheckerMiddlewareRefuse(Http::Response& response, Http::ResponseData answer)
{
    response.send(std::move(answer));
    return Http::MiddlewareResult::done();
}

}  // namespace

WadoRightsCheckerMiddleware::WadoRightsCheckerMiddleware(const AETitlesCache& peers, AcceptUnknown acceptUnknown)
    : m_peers(peers), m_acceptUnknown(std::move(acceptUnknown))
{
}

int WadoRightsCheckerMiddleware::requiredWebRight(const QString& method, const QString& decodedPath)
{
    if (isMethod(method, "OPTIONS"))
        return noRight;
    if (isMethod(method, "POST") || isMethod(method, "PUT"))
        return AERights::Store;
    if (!isMethod(method, "GET") && !isMethod(method, "HEAD"))
        return neverAllowed;
    static const QStringList searches{QStringLiteral("studies"), QStringLiteral("series"), QStringLiteral("instances")};
    return searches.contains(decodedPath.section(QLatin1Char('/'), -1)) ? AERights::Find : AERights::Get;
}

Http::MiddlewareResult WadoRightsCheckerMiddleware::handle(const Http::Request& request, Http::Response& response)
{
    const QString& client = request.remoteAddress;
    const int right = requiredWebRight(request.method, request.url.path(QUrl::FullyDecoded));
    const QSharedPointer<AETitle> peer
        = m_peers.findWebClient([&client](const QSharedPointer<AETitle>& title) { return title->address == client; });
    // No route serves those methods: the routes answer 405 naming the methods they do serve.
    if (right == neverAllowed && (peer || m_acceptUnknown()))
        return Http::MiddlewareResult::passOn();
    if (!peer) {
        if (m_acceptUnknown() && isReadRight(right))
            return Http::MiddlewareResult::passOn();
        logInfo(LogModuleTag::Wado) << " WADO Connection from " << client
                                    << " cannot find in accepted AETitle. Association will be rejected";
        return wadoRightsCheckerMiddlewareRefuse(response, Http::ResponseData::unauthorized());
    }
    if (right == noRight || (right > 0 && (peer->rights & right) != 0))
        return Http::MiddlewareResult::passOn();
    logInfo(LogModuleTag::DicomCore) << " WADO Connection from " << client
                                     << " command is not allowed for calling AETitle";
    return wadoRightsCheckerMiddlewareRefuse(response, Http::ResponseData::notAcceptable());
}
