#pragma once

#include "http/Middleware.h"

namespace Http {

// Logs each request (info): method and URL, with the query when asked; with the text-body flag a
// "text/plain" body follows on the next line. Always passes the request on.
class LogMiddleware : public Middleware {
public:
    LogMiddleware(bool fullUrl, bool textBody) : m_fullUrl(fullUrl), m_textBody(textBody) { }

    MiddlewareResult handle(const Request& request, Response& response) override;
    // Logs the request once it is whole; has no say in it.
    MiddlewareResult judgeHead(const Request&, Response&) override { return MiddlewareResult::passOn(); }

private:
    bool m_fullUrl;
    bool m_textBody;
};

}
