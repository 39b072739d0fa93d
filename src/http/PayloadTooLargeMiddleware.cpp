#include "http/PayloadTooLargeMiddleware.h"

#include "http/DocumentBody.h"
#include "http/Request.h"
#include "http/Response.h"

namespace Http {

MiddlewareResult PayloadTooLargeMiddleware::handle(const Request& request, Response& response)
{
    const qint64 limit = DocumentBody::isDocumentType(request.headers) ? qMin(m_limit, DocumentBody::limit()) : m_limit;
    bool number = false;
    const qint64 declared = Headers::value(request.headers, Headers::contentLength).toLongLong(&number);
    if (number && declared > limit) {
        response.closeConnectionAfterAnswer();
        response.send(ResponseData::payloadTooLarge());
        return MiddlewareResult::stop();
    }
    response.setBodyLimit(limit);
    return MiddlewareResult::passOn();
}

}
