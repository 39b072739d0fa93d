/*
 * Maps status numbers to readable reasons and to their class, and turns a header map into header
 * lines. One read-only table serves the lookups; it mixes HTTP codes with SMTP replies such as 250
 * and 354, and a code that it lacks is no error but comes out as a bare number. Apart from that
 * table nothing is kept between calls.
 */
#include "http/HttpStatus.h"

#include <QHash>

namespace Http {

namespace {

// The table is built on the first call and only read afterwards; C++ makes that first construction
// safe when several threads arrive at once.
const QHash<int, QString>& reasons()
{
    static const QHash<int, QString> table{
        {200, QStringLiteral("OK")},
        {201, QStringLiteral("Created")},
        {202, QStringLiteral("Accepted")},
        {204, QStringLiteral("No Content")},
        {206, QStringLiteral("Partial Content")},
        {220, QStringLiteral("Service Ready")},
        {235, QStringLiteral("Authentication Succeeded")},
        {250, QStringLiteral("Requested MailAction Ok")},
        {334, QStringLiteral("Challenge Server SMTP")},
        {354, QStringLiteral("Start Mail Input")},
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {402, QStringLiteral("Payment Required")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {406, QStringLiteral("Not Acceptable")},
        {408, QStringLiteral("Request Timeout")},
        {409, QStringLiteral("Conflict")},
        {411, QStringLiteral("Length Required")},
        {413, QStringLiteral("Payload Too Large")},
        {415, QStringLiteral("Unsupported Media Type")},
        {416, QStringLiteral("Range Not Satisfiable")},
        {429, QStringLiteral("Too Many Requests")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {503, QStringLiteral("Service Unavailable")},
        {505, QStringLiteral("HTTP Version Not Supported")},
        {507, QStringLiteral("Insufficient Storage")},
        {509, QStringLiteral("Bandwidth Limit Exceeded")},
    };
    return table;
}

}  // namespace

QString statusText(int code)
{
    const auto reason = reasons().constFind(code);
    // Both calls return the same static table, so the two iterators may be compared.
    if (reason == reasons().constEnd())
        return QString::number(code);
    return QString::number(code) + QLatin1Char(' ') + *reason;
}

QByteArray formatHeaders(const QMap<QString, QString>& headers)
{
    // QMap iterates in key order, so equal maps give equal bytes; an empty map gives an empty
    // array.
    QByteArray text;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        text += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
    return text;
}

}

quint8 statusClass(int code)
{
    constexpr int lowest = 100;
    constexpr int highest = 599;
    // The range is checked before the cast, since quint8 would wrap large quotients. 599 gives 5,
    // while 99, 600 and negative codes give 1.
    if (code < lowest || code > highest)
        return 1;
    return static_cast<quint8>(code / 100);
}

void setMimeVersionHeader(QMap<QString, QString>& headers)
{
    // QMap compares QString keys case-sensitively, so an entry "mime-version" would stay beside
    // this one.
    headers.insert(QStringLiteral("MIME-Version"), QStringLiteral("1.0"));
}
