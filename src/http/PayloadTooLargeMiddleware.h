#pragma once

#include "http/Middleware.h"

#include <QtGlobal>

namespace Http {

// Refuses bodies over the limit with 413 and closes the connection: a declared Content-Length
// at once, any other body (chunked included) as soon as its bytes outgrow the limit. Either way
// no request middleware runs and the rest of the body is never held in memory. A body of a
// document type (see DocumentBody) has the smaller limit of documents.
class PayloadTooLargeMiddleware : public HeadersMiddleware {
public:
    explicit PayloadTooLargeMiddleware(qint64 limitBytes) : m_limit(limitBytes) { }

    MiddlewareResult handle(const Request& request, Response& response) override;

private:
    qint64 m_limit;
};

}
