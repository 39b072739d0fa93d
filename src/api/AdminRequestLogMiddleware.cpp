/*
 * Passes requests on to m_log, replacing one with a query-free copy when its fully decoded path
 * equals the login path.
 */
#include "api/AdminRequestLogMiddleware.h"

#include "http/Request.h"

Http::MiddlewareResult AdminRequestLogMiddleware::handle(const Http::Request& request, Http::Response& response)
{
    if (request.url.path(QUrl::FullyDecoded) != m_loginPath || !request.url.hasQuery())
        return m_log.handle(request, response);
    Http::Request redacted = request;
    redacted.url.setQuery(QString());
    return m_log.handle(redacted, response);
}
