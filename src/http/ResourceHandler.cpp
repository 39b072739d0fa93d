#include "http/ResourceHandler.h"

#include "http/PathMatch.h"
#include "http/Request.h"
#include "http/Response.h"

namespace Http {

namespace {

const QString getMethod = QStringLiteral("GET");
const QString headMethod = QStringLiteral("HEAD");

}  // namespace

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
    auto callback = m_callbacks.constFind(request.method);
    // HEAD is answered as GET; the response leaves the body out.
    if (callback == m_callbacks.constEnd() && request.method == headMethod)
        callback = m_callbacks.constFind(getMethod);
    if (callback != m_callbacks.constEnd()) {
        response.send((*callback)(request, parameters));
        return MiddlewareResult::done();
    }
    if (match == PathMatch::Exact)
        response.setPending(ResponseData::methodNotAllowed(allowedMethods()));
    return MiddlewareResult::passOn();
}

QStringList ResourceHandler::allowedMethods() const
{
    QStringList methods = m_callbacks.keys();
    if (m_callbacks.contains(getMethod) && !m_callbacks.contains(headMethod))
        methods.insert(methods.indexOf(getMethod) + 1, headMethod);
    return methods;
}

}
