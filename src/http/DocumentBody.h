#pragma once

#include "http/Headers.h"

#include <QtGlobal>

namespace Http {

struct Request;

// A request body that a handler parses whole as one document (JSON, a form, INI text). A parser
// holds several times a document's size in memory, so a body longer than the limit is refused
// with 413 before it is parsed (before it is even read when its media type is a document's, see
// PayloadTooLargeMiddleware), and only a few documents are parsed at once.
class DocumentBody {
public:
    static constexpr qint64 defaultLimitBytes = 1024 * 1024;
    static constexpr int parsedAtOnce = 4;

    // The limit of every server of the process; the services set it when they start.
    static void setLimit(qint64 bytes);
    static qint64 limit();

    // Whether the media type of the headers is one of the document types: JSON ("application/json"
    // or any "+json" type), a form, or plain text.
    static bool isDocumentType(const Headers& headers);
    static bool isTooLarge(const Request& request);

    // One of the turns to parse a document, held while it lives; waits until one is free (the
    // holders parse, which a document's limit keeps short, and do little else).
    class Turn {
    public:
        Turn();
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
    };
};

}
