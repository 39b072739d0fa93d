#include "http/ResourceHandler.h"

#include "http/PathMatch.h"
#include "http/Request.h"
#include "http/Response.h"

#include <QUrlQuery>

#include <optional>

namespace Http {

namespace {

const QString getMethod = QStringLiteral("GET");
const QString headMethod = QStringLiteral("HEAD");
// A decoded NUL is in no name, UID, number or search value the handlers take, and a database
// statement would be cut at it (PostgreSQL can't even take one): it is refused before any handler runs.
std::optional<ResponseData> nulRefusal(const Request& request, const ResourceHandler::Parameters& parameters)
{
    for (auto parameter = parameters.cbegin(); parameter != parameters.cend(); ++parameter) {
        if (parameter.value().contains(QChar::Null))
            return ResponseData::badRequest(
                QStringLiteral("The path parameter %1 holds a NUL character").arg(parameter.key()));
    }
    for (const auto& [name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded)) {
        if (name.contains(QChar::Null))
            return ResponseData::badRequest(QStringLiteral("The name of a query item holds a NUL character"));
        if (value.contains(QChar::Null))
            return ResponseData::badRequest(QStringLiteral("The value of %1 holds a NUL character").arg(name));
    }
    return std::nullopt;
}

}  // namespace

ResourceHandler& ResourceHandler::on(const QString& method, Callback callback)
{
    m_callbacks.insert(method, std::move(callback));
    return *this;
}

MiddlewareResult ResourceHandler::handle(const Request& request, Response& response)
{
    Parameters parameters;
    const Callback* callback = route(request, parameters, response);
    if (!callback)
        return MiddlewareResult::passOn();
    if (std::optional<ResponseData> refusal = nulRefusal(request, parameters)) {
        response.send(std::move(*refusal));
        return MiddlewareResult::done();
    }
    // A GET has no second effect: only its handler runs again, so the request is logged once.
    if (request.method == getMethod)
        response.formAgainWith([callback = *callback, request, parameters] { return callback(request, parameters); });
    response.send((*callback)(request, parameters));
    return MiddlewareResult::done();
}

MiddlewareResult ResourceHandler::judgeHead(const Request& request, Response& response)
{
    Parameters parameters;
    if (!route(request, parameters, response))
        return MiddlewareResult::passOn();
    if (std::optional<ResponseData> refusal = nulRefusal(request, parameters))
        response.send(std::move(*refusal));
    return MiddlewareResult::done();
}

// The callback that serves the request, with the path's parameters; none when the path doesn't
// match or the method isn't served (then a 405 is parked when the path matches exactly).
const ResourceHandler::Callback* ResourceHandler::route(const Request& request, Parameters& parameters,
                                                        Response& response) const
{
    const PathMatch match = matchPath(m_template, request.url.path(QUrl::FullyDecoded), parameters);
    if (match == PathMatch::None)
        return nullptr;
    auto callback = m_callbacks.constFind(request.method);
    // HEAD is answered as GET; the response leaves the body out.
    if (callback == m_callbacks.constEnd() && request.method == headMethod)
        callback = m_callbacks.constFind(getMethod);
    if (callback != m_callbacks.constEnd())
        return &callback.value();
    if (match == PathMatch::Exact)
        response.setPending(ResponseData::methodNotAllowed(allowedMethods()));
    return nullptr;
}

QStringList ResourceHandler::allowedMethods() const
{
    QStringList methods = m_callbacks.keys();
    if (m_callbacks.contains(getMethod) && !m_callbacks.contains(headMethod))
        methods.insert(methods.indexOf(getMethod) + 1, headMethod);
    return methods;
}

}
