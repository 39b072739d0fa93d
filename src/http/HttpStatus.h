#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Status texts and header formatting, shared by the HTTP server and the mail client.
namespace Http {

// The status codes the framework and its users answer with.
namespace Status {
constexpr int ok = 200;
constexpr int created = 201;
constexpr int accepted = 202;
constexpr int noContent = 204;
constexpr int partialContent = 206;
constexpr int badRequest = 400;
constexpr int unauthorized = 401;
constexpr int forbidden = 403;
constexpr int notFound = 404;
constexpr int methodNotAllowed = 405;
constexpr int notAcceptable = 406;
constexpr int requestTimeout = 408;
constexpr int conflict = 409;
constexpr int lengthRequired = 411;
constexpr int payloadTooLarge = 413;
constexpr int unsupportedMediaType = 415;
constexpr int rangeNotSatisfiable = 416;
constexpr int tooManyRequests = 429;
constexpr int internalServerError = 500;
constexpr int notImplemented = 501;
constexpr int serviceUnavailable = 503;
constexpr int httpVersionNotSupported = 505;
constexpr int insufficientStorage = 507;
}

// The code, a space and its reason ("404 Not Found"); the bare number for a code without one.
QString statusText(int code);
// Formats every entry as "name: value\r\n" in map order, UTF-8; no blank line after them.
QByteArray formatHeaders(const QMap<QString, QString>& headers);

}

// The class of a status code (2 for 250): code / 100 for 100 to 599, else 1.
quint8 statusClass(int code);
// Sets "MIME-Version: 1.0", replacing an entry of exactly that name.
void setMimeVersionHeader(QMap<QString, QString>& headers);
