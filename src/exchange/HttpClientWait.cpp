/*
 * Waits on the socket in short steps and tests the cancel flag, the deadline and the connection
 * between them. The result of a single step is ignored, since the loop looks at the socket itself.
 */
#include "exchange/HttpClientWait.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

// Steps in which a wait looks at the cancel flag.
constexpr int pollMs = 20;

}  // namespace

bool HttpClientWait::forConnected(QTcpSocket& socket) const
{
    const QDeadlineTimer deadline(m_timeoutMs);
    while (socket.state() != QAbstractSocket::ConnectedState) {
        // The connection attempt must have been started before, because an unconnected socket
        // counts as failed at once.
        if (canceled() || deadline.hasExpired() || socket.state() == QAbstractSocket::UnconnectedState)
            return false;
        socket.waitForConnected(pollMs);
    }
    return true;
}

bool HttpClientWait::forData(QTcpSocket& socket) const
{
    const QDeadlineTimer deadline(m_timeoutMs);
    // Bytes already buffered count even if the peer has closed the connection since.
    while (socket.bytesAvailable() == 0) {
        if (canceled() || deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.waitForReadyRead(pollMs);
    }
    return true;
}

bool HttpClientWait::forWritten(QTcpSocket& socket) const
{
    QDeadlineTimer deadline(m_timeoutMs);
    qint64 left = socket.bytesToWrite();
    while (left > 0) {
        if (canceled() || deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.waitForBytesWritten(pollMs);
        const qint64 nowLeft = socket.bytesToWrite();
        // Any progress restarts the time-out, so a large body on a slow link may take far longer
        // in total.
        if (nowLeft < left)
            deadline.setRemainingTime(m_timeoutMs);
        left = nowLeft;
    }
    return true;
}
