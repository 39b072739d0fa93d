/*
 * Runs one TCP connection that carries framed HL7 messages, on top of a QTcpSocket. Received bytes
 * go from readData through the frame reader and leave as receivedMessage; written frames wait in
 * m_pendingWrites until bytesWritten has covered their sizes, and then sended is emitted. Two
 * single-shot timers close the connection when it stays idle or leaves a frame unfinished. An
 * abort or the peer's end comes in through takeClose, while dropSocket takes the socket away; both
 * call readEnd, which asks how the connection ended and releases the second descriptor.
 */
#include "hl7/net/Hl7Connection.h"

#include "core/logging/LogStream.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

constexpr int waitMs = 30000;
constexpr int keepAliveIdleSeconds = 10;
constexpr int keepAliveIntervalSeconds = 5;

LogStream connectionLog(LogLevel level, qint64 tag)
{
    return LogStream(level, tag, LogModuleTag::Hl7);
}

}

// m_startBlock and m_endBlock are declared before m_reader, so they copy the parameters before the
// reader moves them away.
Hl7Connection::Hl7Connection(QByteArray startBlock, QByteArray endBlock, qintptr socketDescriptor, int receiveLimit)
    : m_startBlock(startBlock),
      m_endBlock(endBlock),
      m_socketDescriptor(socketDescriptor),
      m_reader(std::move(startBlock), std::move(endBlock), receiveLimit),
      m_idleTimer(this),
      m_frameTimer(this)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &Hl7Connection::closeIdle);
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &Hl7Connection::closeUnfinished);
}

Hl7Connection::~Hl7Connection()
{
    dropSocket();
}

bool Hl7Connection::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool Hl7Connection::peerEnded() const
{
    if (!isOpen())
        return true;
    // Asks the kernel, not the socket's notifier: a thread busy elsewhere takes a close late.
    pollfd ended{int(m_socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Hl7Connection::setKeepAlive(qintptr descriptor)
{
    const int on = 1;
    const int idle = keepAliveIdleSeconds;
    const int interval = keepAliveIntervalSeconds;
    const int fd = int(descriptor);
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
        && setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0
        && setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0)
        return true;
    connectionLog(LogLevel::Warn, descriptor) << "Keep-Alive cannot enable:" << std::strerror(errno);
    return false;
}

void Hl7Connection::connectSocketSignals()
{
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &Hl7Connection::readData, Qt::UniqueConnection);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &Hl7Connection::takeClose, Qt::UniqueConnection);
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, &Hl7Connection::handleWritedBytes, Qt::UniqueConnection);
}

void Hl7Connection::open()
{
    if (m_socket) {
        connectionLog(LogLevel::Warn, m_socketDescriptor) << "Socket already open. Close pervious connection.";
        dropSocket();
        m_reader.clear();
    }
    m_socket = std::make_unique<QTcpSocket>();
    connectSocketSignals();
    m_socket->setSocketDescriptor(m_socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    setKeepAlive(m_socketDescriptor);
    markActivity();
    m_opened.start();
    m_accepted = true;
}

void Hl7Connection::refuse()
{
    // An opened socket owns the descriptor and closes it itself; the 0 set below makes a second
    // call do nothing.
    if (m_socket || m_socketDescriptor <= 0)
        return;
    ::close(int(m_socketDescriptor));
    m_socketDescriptor = 0;
}

void Hl7Connection::markActivity()
{
    m_lastActivity.start();
    if (m_idleTimeoutMs > 0)
        m_idleTimer.start(m_idleTimeoutMs);
}

void Hl7Connection::closeIdle()
{
    closeLogged(LogLevel::Info, QStringLiteral("No data for %1 s").arg(m_idleTimeoutMs / 1000));
}

void Hl7Connection::followFrameDeadline(bool frameEnded)
{
    // A finished frame ends its deadline, and the start of a next frame left in the buffer gets a
    // new one below. A running timer is not restarted, so slow bytes gain no time: with a limit of
    // 5000 ms, a frame begun at 0 s and continued at 4 s is still cut off at 5 s.
    if (frameEnded || m_reader.buffered() == 0)
        m_frameTimer.stop();
    // Only a started frame is waited for: a line break some senders write after each frame is none.
    if (m_frameTimeoutMs > 0 && !m_frameTimer.isActive() && m_reader.holdsFrameStart())
        m_frameTimer.start(m_frameTimeoutMs);
}

void Hl7Connection::closeUnfinished()
{
    closeLogged(LogLevel::Warn, QStringLiteral("No end of the HL7 message within %1 s").arg(m_frameTimeoutMs / 1000));
}

void Hl7Connection::closeLogged(LogLevel level, const QString& why)
{
    if (!m_socket)
        return;
    connectionLog(level, m_socketDescriptor) << why << "; connection closed";
    // abort() discards unsent bytes, and its disconnected signal leads to takeClose; the socket
    // object stays in m_socket until it is dropped.
    m_socket->abort();
}

void Hl7Connection::open(const QString& host, quint16 port, int selfId)
{
    if (m_socket) {
        connectionLog(LogLevel::Warn, selfId) << "Socket already open. Close pervious connection.";
        dropSocket();
        m_reader.clear();
    }
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // The signals are connected only after this wait, so a failed attempt emits no closed; the
    // caller can tell by isOpen().
    if (!m_socket->waitForConnected(waitMs)) {
        connectionLog(LogLevel::Error, selfId)
            << "Cannot connect to " << host << ":" << port << " Error: " << m_socket->errorString();
        m_socket.reset();
        m_socketDescriptor = 0;
        return;
    }
    m_socketDescriptor = m_socket->socketDescriptor();
    setKeepAlive(m_socketDescriptor);
    connectSocketSignals();
    m_opened.start();
    connectionLog(LogLevel::Debug, selfId) << "Socket connected to new SID " << m_socketDescriptor;
}

void Hl7Connection::close()
{
    if (!m_socket)
        return;
    connectionLog(LogLevel::Debug, m_socketDescriptor) << "Close socket";
    dropSocket();
}

// The socket's disconnected signal, forwarded as closed, fires here when it was connected.
void Hl7Connection::dropSocket()
{
    m_idleTimer.stop();
    m_frameTimer.stop();
    // Moved out first, so that slots called while the socket closes find m_socket empty and read
    // nothing more from it.
    std::unique_ptr<QTcpSocket> socket = std::move(m_socket);
    if (!socket)
        return;
    socket->close();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(waitMs);
    socket->disconnect(this);
    m_socketDescriptor = 0;
    readEnd();
}

void Hl7Connection::takeClose()
{
    // Read before the signal, so that a listener of closed can already ask peerReadAll().
    readEnd();
    emit closed();
}

void Hl7Connection::watchEnd()
{
    if (m_endWatch < 0)
        m_endWatch = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
}

// A peer's FIN leaves the socket in CLOSE_WAIT, a reset closes it; what it acknowledged has left
// the send queue.
void Hl7Connection::readEnd()
{
    if (m_endWatch < 0)
        return;
    tcp_info info{};
    socklen_t size = sizeof info;
    int unacknowledged = -1;
    // The queue is tested first: with a frame not fully written the kernel need not be asked.
    // SIOCOUTQ counts the bytes still unsent or unacknowledged, so a single one left gives false.
    m_peerReadAll = m_pendingWrites.empty() && ::getsockopt(m_endWatch, IPPROTO_TCP, TCP_INFO, &info, &size) == 0
        && info.tcpi_state == TCP_CLOSE_WAIT && ::ioctl(m_endWatch, SIOCOUTQ, &unacknowledged) == 0
        && unacknowledged == 0;
    ::close(m_endWatch);
    m_endWatch = -1;
}

void Hl7Connection::readData()
{
    if (!m_socket)
        return;
    markActivity();
    // The result is local, so the loop can go on even if a slot closes the connection. Frames
    // completed before an overflow are still delivered.
    const Hl7FrameReader::Result result = m_reader.append(m_socket->readAll());
    for (const QByteArray& message : result.messages)
        emit receivedMessage(message);
    followFrameDeadline(!result.messages.isEmpty());
    if (result.overflow)
        closeLogged(LogLevel::Warn,
                    QStringLiteral("No end of the HL7 message within the receive limit; buffer cleared"));
}

void Hl7Connection::sendData(qint64 id, QByteArray data)
{
    if (!isOpen())
        return;
    if (id != -1) {
        for (const PendingWrite& pending : m_pendingWrites) {
            if (pending.id == id)
                return;
        }
    }
    watchEnd();
    m_pendingWrites.push_back({id, data.size()});
    m_socket->write(data);
}

void Hl7Connection::handleWritedBytes(qint64 count)
{
    // An outgoing connection has no activity clock until it first receives data, so earlier writes
    // do not start its idle time; an accepted one starts it in open().
    if (m_lastActivity.isValid())
        markActivity();
    // One signal may cover several frames or part of one: with 100 and 50 bytes waiting, a count
    // of 120 finishes the first and leaves 30 of the second.
    while (!m_pendingWrites.empty()) {
        PendingWrite& oldest = m_pendingWrites.front();
        if (count < oldest.bytes) {
            oldest.bytes -= count;
            return;
        }
        count -= oldest.bytes;
        // Copied and removed before the signal, since the reference dies with the pop and a slot
        // may send again at once.
        const qint64 id = oldest.id;
        m_pendingWrites.pop_front();
        emit sended(id);
        if (count <= 0)
            return;
    }
}
