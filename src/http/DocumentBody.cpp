#include "http/DocumentBody.h"

#include "http/Request.h"

#include <QSemaphore>

#include <atomic>

namespace Http {

namespace {

std::atomic<qint64>& documentBodyLimit()
{
    static std::atomic<qint64> limit{DocumentBody::defaultLimitBytes};
    return limit;
}

QSemaphore& documentParseTurns()
{
    static QSemaphore turns(DocumentBody::parsedAtOnce);
    return turns;
}

}  // namespace

void DocumentBody::setLimit(qint64 bytes)
{
    documentBodyLimit() = bytes;
}

qint64 DocumentBody::limit()
{
    return documentBodyLimit();
}

bool DocumentBody::isDocumentType(const Headers& headers)
{
    const QString type
        = Headers::value(headers, Headers::contentType).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json"))
        || type == QLatin1String("application/x-www-form-urlencoded") || type == QLatin1String("text/plain");
}

bool DocumentBody::isTooLarge(const Request& request)
{
    return request.body.size() > limit();
}

DocumentBody::Turn::Turn()
{
    documentParseTurns().acquire();
}

DocumentBody::Turn::~Turn()
{
    documentParseTurns().release();
}

}
