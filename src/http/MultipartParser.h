#pragma once

#include "http/MultipartPart.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace Http {

struct Request;
class RequestBody;

// Splits multipart bodies (RFC 2046): the boundary parameter quoted or not, delimiter lines
// ending in CRLF (a bare LF is tolerated), the line end before a delimiter belonging to the
// delimiter. Pure: bytes (or a file) in, parts out.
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
    // The whole Content-Type value of the headers (their map splits values at commas).
    static QString contentType(const Headers& headers);
    // The boundary of a "multipart/related" body; empty for any other body.
    static QString relatedBoundary(const Headers& headers);
    // With `views`, the parts' data are views into `body` (no copy), valid only while `body` lives
    // unchanged: for a caller that handles the parts before it lets the body go.
    static Result parse(const QString& contentType, const QByteArray& body, bool views = false);
    // A body in a file, read a window at a time: the parts' data stay in the file (their
    // filePath, fileOffset and fileSize), valid while the file lives unchanged.
    static Result parseFile(const QString& contentType, const QString& path);
    // A request body: the parts it was split into as it arrived, else from its file when it lies
    // in one, else as views into its bytes.
    static Result parse(const QString& contentType, const RequestBody& body);

    // Transport padding after a delimiter longer than this is not looked for.
    static constexpr int maxPadding = 1024;
    // A part's header block is looked for in its first bytes only.
    static constexpr int maxHeadBytes = 64 * 1024;
    // Where the data of a part begin within its first bytes (`head`): after its header block,
    // which is read into `headers`, or after the empty line of a part without headers; the end
    // of `head` when it holds no empty line.
    static int partDataStart(const QByteArray& head, Headers& headers);
};

// The parts of a "multipart/related" request body; none when the body is not one or is broken.
// Their data are views into the body or stretches of its file (see parse), valid while the
// request lives: read them with MultipartPart::content or copyTo.
QVector<MultipartPart> parseMultipartRelated(const Request& request);
// The parts of any multipart request body ("multipart/form-data" from HTML forms and curl -F), as
// above.
QVector<MultipartPart> parseMultipart(const Request& request);

}
