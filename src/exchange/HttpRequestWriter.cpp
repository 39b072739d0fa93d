/*
 * Builds the request head as text and writes head and body to a connected socket, where each send
 * returns only after its bytes have gone out or the wait has given up.
 */
#include "exchange/HttpRequestWriter.h"

#include "core/logging/LogStream.h"

#include <QTcpSocket>

QByteArray HttpRequestWriter::head(const QUrl& url, const QByteArray& method, const QByteArray& extraHeaders)
{
    // The arguments are passed in one call, so that a percent sequence such as %20 in the path is
    // not taken for a place marker.
    const QString target = QStringLiteral("%1?%2").arg(url.path(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded));
    QByteArray text = QStringLiteral("%1 %2 HTTP/1.1\r\nHost: %3\r\n")
                          .arg(QString::fromLatin1(method), target, url.host(QUrl::FullyEncoded))
                          .toLatin1();
    // Each extra header must bring its own line end; the one added here makes the empty line that
    // closes the head.
    return text + extraHeaders + "\r\n";
}

bool HttpRequestWriter::writeHead(const QUrl& url, const QByteArray& method, const QByteArray& extraHeaders)
{
    return send(head(url, method, extraHeaders));
}

bool HttpRequestWriter::send(const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        // The socket may accept fewer bytes than offered, so the rest is offered again from where
        // it stopped.
        const qint64 accepted = m_socket.write(bytes.constData() + written, bytes.size() - written);
        if (accepted < 1) {
            logWarn(LogModuleTag::Http) << "Failed to send HTTP request. Error: " << m_socket.errorString();
            return false;
        }
        written += accepted;
        if (m_wait.canceled())
            return false;
    }
    return m_wait.forWritten(m_socket);
}

bool HttpRequestWriter::post(const QUrl& url, QByteArray extraHeaders, const QByteArray& body)
{
    if (!body.isEmpty())
        extraHeaders += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return writeHead(url, "POST", extraHeaders) && send(body);
}
