#pragma once

#include "http/Request.h"

#include <http_parser.h>

namespace Http {

// Reads requests from the bytes of one connection with http-parser and tells its listener when
// a request's headers and the whole request are there. Pure: no sockets; the caller feeds the
// bytes as they arrive and acts on the outcome.
class RequestParser {
public:
    // What the listener wants after an event.
    enum class Verdict {
        Proceed,  // go on (keep the body)
        DiscardBody,  // headers stage only: read the body to its end without keeping it
        Pause,  // stop here; the caller resumes by feeding the rest later
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void messageBegin() = 0;
        // Method, version, URL and headers are set; the body is empty.
        virtual Verdict headersComplete(Request& request) = 0;
        virtual Verdict messageComplete(Request& request) = 0;
    };

    enum class Status {
        Consumed,  // every byte was read; more may follow
        Paused,  // the listener paused; the bytes after `consumed` are not read yet
        BodyTooLarge,  // the body outgrew its limit; the rest is not read
        BodyNotKept,  // the body could not be written to its file; the rest is not read
        Malformed,  // the bytes are not HTTP; see `error`
        Upgrade,  // the request asked for another protocol
    };

    struct Outcome {
        Status status = Status::Consumed;
        qint64 consumed = 0;
        QString error;  // the parser's error name for Malformed
    };

    explicit RequestParser(Listener& listener);
    RequestParser(const RequestParser&) = delete;
    RequestParser& operator=(const RequestParser&) = delete;

    Outcome feed(const char* data, qint64 size);
    // The peer sent no more: Malformed when a request was cut short.
    Outcome finish();

    // The most body bytes the current request may carry (counted as they arrive, chunked or not);
    // negative means no limit. Reset to no limit when a request begins.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    // Bodies longer than `inMemoryBytes` go to a file in `folder` (see RequestBody); negative:
    // every body stays in memory.
    void setSpooling(qint64 inMemoryBytes, const QString& folder);
    // Whether such a body of the type "multipart/related" is split into its parts as it arrives
    // instead (see RequestBody::splitParts).
    void setSplitsMultipartRelated(bool split) { m_splitsMultipartRelated = split; }
    // A request has begun and is not complete yet.
    bool inMessage() const { return m_inMessage; }
    // The client wants the connection to stay open after the current request.
    bool keepAlive() const { return http_should_keep_alive(&m_parser) != 0; }
    const Request& request() const { return m_request; }
    // The parser's own counters, for the log of a malformed request.
    QString stateText() const;

private:
    static int onMessageBegin(http_parser* parser);
    static int onUrl(http_parser* parser, const char* at, size_t length);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);
    static RequestParser& of(http_parser* parser) { return *static_cast<RequestParser*>(parser->data); }

    void storePendingHeader();
    // Where the body of a request goes, by its headers: memory, a file, or a file per part.
    void prepareBody(Request& request, const http_parser* parser) const;
    int pauseWhen(Verdict verdict);

    Listener& m_listener;
    http_parser m_parser;
    http_parser_settings m_settings;
    Request m_request;
    QByteArray m_target;
    QByteArray m_name;
    QByteArray m_value;
    bool m_valuePending = false;
    bool m_headersDone = false;
    bool m_keepBody = true;
    bool m_tooLarge = false;
    bool m_notKept = false;
    bool m_inMessage = false;
    qint64 m_spoolAbove = -1;
    QString m_spoolFolder;
    bool m_splitsMultipartRelated = false;
    qint64 m_bodyBytes = 0;
    qint64 m_bodyLimit = -1;
};

}
