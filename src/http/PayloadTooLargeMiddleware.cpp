#include "http/PayloadTooLargeMiddleware.h"

#include "http/Request.h"
#include "http/Response.h"

namespace Http {

MiddlewareResult PayloadTooLargeMiddleware::handle(const Request& request, Response& response)
{
    bool number = false;
    const qint64 declared = Headers::value(request.headers, Headers::contentLength).toLongLong(&number);
    if (number && declared > m_limit) {
        response.closeConnectionAfterAnswer();
        response.send(ResponseData::payloadTooLarge());
        return MiddlewareResult::stop();
    }
    response.setBodyLimit(m_limit);
    return MiddlewareResult::passOn();
}

}
