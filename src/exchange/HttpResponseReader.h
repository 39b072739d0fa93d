#pragma once

#include "exchange/HttpClientWait.h"

#include <QByteArray>

#include <http_parser.h>

class QTcpSocket;

// Reads one HTTP/1.x response from a connected socket owned by the caller with http-parser,
// blocking on the caller's thread without an event loop: the head first, then the body however it
// is framed (a Content-Length, chunks, or the end of the connection). Make one reader per response.
class HttpResponseReader {
public:
    HttpResponseReader(QTcpSocket& socket, const HttpClientWait& wait);
    HttpResponseReader(const HttpResponseReader&) = delete;
    HttpResponseReader& operator=(const HttpResponseReader&) = delete;

    // The status line and every header line. False (with an INFO line for bytes that are not an
    // HTTP response) when they can't be read whole.
    bool readHead();
    // Appends the body to `out`. False when the connection goes before the body is complete, the
    // wait is canceled, the peer stalls or the framing is broken.
    bool readBody(QByteArray& out);
    // Reads the body and drops it, so that the next response on the connection starts in step.
    bool skipBody();

    int status() const { return m_status; }
    // -1 when the response did not announce a length (chunked, or until the connection ends).
    qint64 contentLength() const { return m_contentLength; }
    bool error() const { return m_error; }

private:
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);
    static HttpResponseReader& of(http_parser* parser) { return *static_cast<HttpResponseReader*>(parser->data); }

    // Reads and parses until `done` is set; false on a failure.
    bool parseUntil(const bool& done);
    bool parseBuffered();
    bool parseEndOfStream();

    QTcpSocket& m_socket;
    const HttpClientWait& m_wait;
    http_parser m_parser;
    http_parser_settings m_settings;
    // Bytes read from the socket and not parsed yet (the parser pauses after the head).
    QByteArray m_buffer;
    QByteArray* m_body = nullptr;
    qint64 m_contentLength = -1;
    int m_status = 0;
    bool m_headDone = false;
    bool m_messageDone = false;
    bool m_error = false;
};
