#include "api/PacsStaticResourcesMiddleware.h"

#include "http/Request.h"

#include <QFileInfo>

namespace {

bool isRoutePath(const QString& path)
{
    return path.startsWith(QLatin1String("/v2"));
}

}  // namespace

Http::MiddlewareResult PacsStaticResourcesMiddleware::handle(const Http::Request& request, Http::Response& response)
{
    const QString path = request.url.path(QUrl::FullyDecoded);
    if (isRoutePath(path))
        return Http::MiddlewareResult::passOn();
    const bool frontEndPage
        = path.isEmpty() || path == QLatin1String("/") || !QFileInfo::exists(m_root + QLatin1Char('/') + path);
    if (frontEndPage && serveIndex(request, response))
        return Http::MiddlewareResult::done();
    return StaticResourcesMiddleware::handle(request, response);
}

Http::MiddlewareResult PacsStaticResourcesMiddleware::judgeHead(const Http::Request& request, Http::Response&)
{
    return isRoutePath(request.url.path(QUrl::FullyDecoded)) ? Http::MiddlewareResult::passOn()
                                                             : Http::MiddlewareResult::done();
}

bool PacsStaticResourcesMiddleware::serveIndex(const Http::Request& request, Http::Response& response) const
{
    return serveFile(request, response, QFileInfo(m_root + QStringLiteral("/index.html")));
}
