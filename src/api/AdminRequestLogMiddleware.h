#pragma once

#include "http/LogMiddleware.h"

#include <QString>

// The request log of the administration server: method and full URL, but never the query of the
// login, which may carry the password.
class AdminRequestLogMiddleware : public Http::RequestMiddleware {
public:
    explicit AdminRequestLogMiddleware(const QString& loginPath) : m_loginPath(loginPath) { }

    Http::MiddlewareResult handle(const Http::Request& request, Http::Response& response) override;
    Http::MiddlewareResult judgeHead(const Http::Request& request, Http::Response& response) override
    {
        return m_log.judgeHead(request, response);
    }

private:
    QString m_loginPath;
    Http::LogMiddleware m_log{true, false};
};
