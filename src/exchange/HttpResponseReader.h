#pragma once

#include "exchange/HttpClientWait.h"

#include <QByteArray>

#include <optional>

class QTcpSocket;

// Reads one HTTP/1.1 response (status line, header lines and a body of announced length) from a
// connected socket owned by the caller, blocking on the caller's thread without an event loop.
// Make one reader per response.
class HttpResponseReader {
public:
    // A head longer than this is not taken from a peer.
    static constexpr int maxHeadSize = 1 << 20;

    HttpResponseReader(QTcpSocket& socket, const HttpClientWait& wait) : m_socket(socket), m_wait(wait) {}

    // The status line ("HTTP/x.y <code>...") and every header line up to the blank line. False (with
    // an INFO line for a malformed line) when they can't be read whole.
    bool readHead();
    // Appends the rest of the body announced by "Content-Length" (any letter case) to `out`; true
    // at once when there is none. False when the connection goes, the wait is canceled or the peer
    // stalls before the body is complete.
    bool readBody(QByteArray& out);
    // Reads the body and drops it, so that the next response on the connection starts in step.
    bool skipBody();

    int status() const { return m_status; }
    // -1 when the response did not announce a length.
    qint64 contentLength() const { return m_contentLength; }
    bool error() const { return m_error; }

private:
    std::optional<QByteArray> readLine();

    QTcpSocket& m_socket;
    const HttpClientWait& m_wait;
    // Bytes read from the socket and not handed out yet; after the head, the start of the body.
    QByteArray m_buffer;
    qint64 m_contentLength = -1;
    int m_status = 0;
    bool m_error = false;
};
