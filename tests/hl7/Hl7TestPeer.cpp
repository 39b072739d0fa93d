/*
 * Plays the remote side of an HL7 connection with blocking socket waits, so its callers need no
 * event loop. Incoming bytes pass through one frame reader into a queue that next() and arrived()
 * share, so each message is handed out once, in order of arrival. Two free functions read and edit
 * single fields of a message text.
 */
#include "Hl7TestPeer.h"

#include <QDeadlineTimer>

#include <sys/socket.h>

#include <utility>

bool Hl7TestPeer::connectTo(quint16 port, const QHostAddress& from)
{
    if (!m_socket->bind(from))
        return false;
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return m_socket->waitForConnected(10000);
}

QByteArray Hl7TestPeer::framed(const QByteArray& message)
{
    return QByteArray("\x0B", 1) + message + QByteArray("\x1C\x0D", 2);
}

void Hl7TestPeer::sendRaw(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_socket->waitForBytesWritten(10000);
}

void Hl7TestPeer::send(const QByteArray& message)
{
    sendRaw(framed(message));
}

std::optional<QByteArray> Hl7TestPeer::next(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_received.isEmpty()) {
        // Bytes already buffered are taken first, since waitForReadyRead reports new data only. A
        // partial frame leaves the queue empty, and the loop waits on with the time that remains.
        if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
        m_received << m_reader.append(m_socket->readAll()).messages;
    }
    return m_received.takeFirst();
}

QList<QByteArray> Hl7TestPeer::arrived()
{
    // Takes in what the kernel holds for the socket.
    m_socket->waitForReadyRead(0);
    m_received << m_reader.append(m_socket->readAll()).messages;
    return std::exchange(m_received, {});
}

bool Hl7TestPeer::waitClosed(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket->state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired())
            return false;
        m_socket->waitForReadyRead(int(deadline.remainingTime()));
        // Discards what comes in without passing it to the frame reader, so a later next() does
        // not see these messages.
        m_socket->readAll();
    }
    return true;
}

void Hl7TestPeer::reset()
{
    // Has to be set while the descriptor is still valid: with a linger time of 0, closing sends a
    // reset instead of the normal shutdown.
    const linger none{1, 0};
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &none, sizeof none);
    m_socket->abort();
}

namespace {

// The segment's fields split at '|', index 0 the name; MSH gets its field separator inserted so
// that the index is the field number.
QList<QByteArray> fieldsOfSegment(const QByteArray& line)
{
    QList<QByteArray> fields = line.split('|');
    if (line.startsWith("MSH"))
        fields.insert(1, "|");
    return fields;
}

QByteArray joinSegment(QList<QByteArray> fields)
{
    if (fields.value(0) == "MSH")
        fields.removeAt(1);
    return fields.join('|');
}

}

QByteArray fieldOf(const QByteArray& message, const QByteArray& segment, int index)
{
    for (const QByteArray& line : message.split('\r')) {
        // The added '|' keeps a longer segment name from matching by its beginning.
        if (line.startsWith(segment + '|'))
            return fieldsOfSegment(line).value(index);
    }
    return QByteArray();
}

QByteArray withField(const QByteArray& message, const QByteArray& segment, int index, const QByteArray& value)
{
    QList<QByteArray> lines = message.split('\r');
    for (QByteArray& line : lines) {
        if (!line.startsWith(segment + '|'))
            continue;
        QList<QByteArray> fields = fieldsOfSegment(line);
        // Pads a short segment: setting field 3 of PV1|1 to X gives PV1|1||X.
        while (fields.size() <= index)
            fields << QByteArray();
        fields[index] = value;
        line = joinSegment(fields);
        break;
    }
    return lines.join('\r');
}
