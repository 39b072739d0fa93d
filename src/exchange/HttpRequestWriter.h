#pragma once

#include "exchange/HttpClientWait.h"

#include <QByteArray>
#include <QUrl>

class QTcpSocket;

// Writes HTTP/1.1 requests (identity bodies of known length) to a connected socket owned by the
// caller, blocking on the caller's thread without an event loop. Log lines go to the HTTP category.
class HttpRequestWriter {
public:
    HttpRequestWriter(QTcpSocket& socket, const HttpClientWait& wait) : m_socket(socket), m_wait(wait) { }

    // The request line ("<method> <path>?<query> HTTP/1.1"; the "?" always), the Host line (host
    // name alone), the extra header lines as given and the blank line.
    static QByteArray head(const QUrl& url, const QByteArray& method, const QByteArray& extraHeaders);

    bool writeHead(const QUrl& url, const QByteArray& method, const QByteArray& extraHeaders);
    // Writes all bytes and waits until they have left; false when the connection went, the wait
    // was canceled or the peer took nothing for the time-out.
    bool send(const QByteArray& bytes);
    // One POST: the extra lines, then "Content-Length" when the body is not empty, then the body.
    bool post(const QUrl& url, QByteArray extraHeaders, const QByteArray& body);

private:
    QTcpSocket& m_socket;
    const HttpClientWait& m_wait;
};
