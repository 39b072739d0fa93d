#pragma once

#include "http/MultipartPart.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace Http {

struct Request;

// Splits multipart bodies (RFC 2046): the boundary parameter quoted or not, delimiter lines
// ending in CRLF (a bare LF is tolerated), the line end before a delimiter belonging to the
// delimiter. Pure: bytes in, parts out.
class MultipartParser {
public:
    struct Result {
        bool ok = false;
        QString error;
        QVector<MultipartPart> parts;
    };

    // The media type of a Content-Type value ("multipart/related"), lower case.
    static QString mediaType(const QString& contentType);
    // The value of one parameter of a Content-Type value, unquoted; empty when absent.
    static QString parameter(const QString& contentType, const QString& name);
    // With `views`, the parts' data are views into `body` (no copy), valid only while `body` lives
    // unchanged: for a caller that handles the parts before it lets the body go.
    static Result parse(const QString& contentType, const QByteArray& body, bool views = false);
};

// The parts of a "multipart/related" request body; none when the body is not one or is broken.
QVector<MultipartPart> parseMultipartRelated(const Request& request);
// The parts of any multipart request body ("multipart/form-data" from HTML forms and curl -F).
QVector<MultipartPart> parseMultipart(const Request& request);

}
