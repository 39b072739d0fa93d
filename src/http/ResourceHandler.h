#pragma once

#include "http/Middleware.h"
#include "http/ResponseData.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Http {

// One route: a path template ("/v2/studies/{id}", "/v2/*") and a callback per method. A request
// whose decoded path matches and whose method has a callback is answered by it (HEAD by the GET
// callback, without the body), or with 400 naming the path or query parameter when a decoded one
// holds a NUL; a path that matches the template exactly without a callback for the method leaves a
// 405 with "Allow" for the not-found middleware. A GET's callback may be called again for the same
// request, when its answer waits for room (see Response::formAgainWith).
class ResourceHandler : public RequestMiddleware {
public:
    using Parameters = QMap<QString, QString>;
    using Callback = std::function<ResponseData(const Request&, const Parameters&)>;

    explicit ResourceHandler(const QString& pathTemplate) : m_template(pathTemplate) { }

    ResourceHandler& onGet(Callback callback) { return on(QStringLiteral("GET"), std::move(callback)); }
    ResourceHandler& onPost(Callback callback) { return on(QStringLiteral("POST"), std::move(callback)); }
    ResourceHandler& onPut(Callback callback) { return on(QStringLiteral("PUT"), std::move(callback)); }
    ResourceHandler& onDelete(Callback callback) { return on(QStringLiteral("DELETE"), std::move(callback)); }
    ResourceHandler& onOptions(Callback callback) { return on(QStringLiteral("OPTIONS"), std::move(callback)); }

    std::unique_ptr<ResourceHandler> clone() const { return std::make_unique<ResourceHandler>(*this); }

    MiddlewareResult handle(const Request& request, Response& response) override;
    // Takes a request it has a callback for (answering 400 for a NUL at once), as handle would.
    MiddlewareResult judgeHead(const Request& request, Response& response) override;

private:
    ResourceHandler& on(const QString& method, Callback callback);
    const Callback* route(const Request& request, Parameters& parameters, Response& response) const;
    QStringList allowedMethods() const;

    QString m_template;
    QMap<QString, Callback> m_callbacks;
};

}
