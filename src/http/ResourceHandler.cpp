#include "http/ResourceHandler.h"

#include "http/PathMatch.h"
#include "http/Request.h"
#include "http/Response.h"

namespace Http {

ResourceHandler& ResourceHandler::on(const QString& method, Callback callback)
{
    m_callbacks.insert(method, std::move(callback));
    return *this;
}

MiddlewareResult ResourceHandler::handle(const Request& request, Response& response)
{
    Parameters parameters;
    const PathMatch match = matchPath(m_template, request.url.path(QUrl::FullyDecoded), parameters);
    if (match == PathMatch::None)
        return MiddlewareResult::passOn();
    const auto callback = m_callbacks.constFind(request.method);
    if (callback != m_callbacks.constEnd()) {
        response.send((*callback)(request, parameters));
        return MiddlewareResult::done();
    }
    if (match == PathMatch::Exact)
        response.setPending(ResponseData::methodNotAllowed(m_callbacks.keys()));
    return MiddlewareResult::passOn();
}

}
