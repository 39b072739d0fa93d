/*
 * Writes one log entry per request, built from the method, the URL in the chosen form and, where
 * asked for, the body, and lets the request continue.
 */
#include "http/LogMiddleware.h"

#include "http/Request.h"

#include <QtDebug>

namespace Http {

MiddlewareResult LogMiddleware::handle(const Request& request, Response&)
{
    const QUrl::FormattingOptions form = m_fullUrl ? QUrl::PrettyDecoded : QUrl::PrettyDecoded | QUrl::RemoveQuery;
    QString text = QStringLiteral("%1 %2").arg(request.method, request.url.toString(form));
    // The comparison is exact: a value with parameters, such as "text/plain; charset=utf-8",
    // doesn't count as plain text here.
    const bool plainText = Headers::value(request.headers, Headers::contentType) == QLatin1String("text/plain");
    if (m_textBody && plainText && !request.body.isEmpty())
        text += QLatin1Char('\n') + QString::fromUtf8(request.body);
    qInfo() << text;
    return MiddlewareResult::passOn();
}

}
