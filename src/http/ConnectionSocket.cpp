#include "http/ConnectionSocket.h"

#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Http {

namespace {

// Queued pieces handed to the kernel in one call.
constexpr int piecesPerSend = 16;
constexpr qint64 discardPieceBytes = 64 * 1024;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One end of the connection as QAbstractSocket reports it: an IPv6 scope only where there is one.
bool endpoint(int descriptor, bool peer, QHostAddress& address, quint16& port)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(descriptor, any, &length) : ::getsockname(descriptor, any, &length)) != 0)
        return false;
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        address.setAddress(ntohl(in->sin_addr.s_addr));
        port = ntohs(in->sin_port);
        return true;
    }
    if (storage.ss_family != AF_INET6)
        return false;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    address.setAddress(in6->sin6_addr.s6_addr);
    if (in6->sin6_scope_id != 0)
        address.setScopeId(QNetworkInterface::interfaceNameFromIndex(static_cast<int>(in6->sin6_scope_id)));
    port = ntohs(in6->sin6_port);
    return true;
}

}  // namespace

ConnectionSocket::ConnectionSocket(QObject* parent) : QIODevice(parent)
{
}

ConnectionSocket::~ConnectionSocket()
{
    abort();
}

bool ConnectionSocket::adopt(qintptr descriptor)
{
    const int socket = static_cast<int>(descriptor);
    quint16 peerPort = 0;
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0 || !endpoint(socket, true, m_peer, peerPort)
        || !endpoint(socket, false, m_local, m_localPort)) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    m_descriptor = socket;
    m_reader = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_writer = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    m_writer->setEnabled(false);
    connect(m_reader, &QSocketNotifier::activated, this, &ConnectionSocket::readable);
    connect(m_writer, &QSocketNotifier::activated, this, &ConnectionSocket::writable);
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return true;
}

qint64 ConnectionSocket::discard(qint64 maxBytes)
{
    QByteArray piece(static_cast<int>(qMin(maxBytes, discardPieceBytes)), Qt::Uninitialized);
    qint64 dropped = 0;
    while (dropped < maxBytes) {
        const qint64 read = readData(piece.data(), qMin<qint64>(piece.size(), maxBytes - dropped));
        if (read <= 0)
            break;
        dropped += read;
    }
    return dropped;
}

void ConnectionSocket::shutDownSending()
{
    if (m_descriptor >= 0)
        ::shutdown(m_descriptor, SHUT_WR);
}

// The notifiers are switched off rather than deleted: this may run inside one of their signals.
void ConnectionSocket::abort()
{
    if (m_descriptor < 0)
        return;
    m_reader->setEnabled(false);
    m_writer->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    m_queued.clear();
    m_queuedBytes = 0;
    m_sentOfFirst = 0;
    QIODevice::close();
}

void ConnectionSocket::close()
{
    abort();
}

qint64 ConnectionSocket::bytesAvailable() const
{
    int waiting = 0;
    if (m_descriptor < 0 || ::ioctl(m_descriptor, FIONREAD, &waiting) != 0)
        return QIODevice::bytesAvailable();
    return QIODevice::bytesAvailable() + waiting;
}

qint64 ConnectionSocket::bytesToWrite() const
{
    return m_queuedBytes + QIODevice::bytesToWrite();
}

// The reader stays off from a readyRead until the owner reads again, so bytes it leaves in the
// kernel for now (while an earlier answer goes out) don't wake the thread over and over. A
// readable socket with nothing to read is the client's end of input.
void ConnectionSocket::readable()
{
    m_reader->setEnabled(false);
    char byte = 0;
    const ssize_t peeked = ::recv(m_descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        emit readyRead();
        return;
    }
    if (peeked == 0) {
        m_inputEnded = true;
        emit readChannelFinished();
        return;
    }
    if (wouldBlock(errno)) {
        m_reader->setEnabled(true);
        return;
    }
    fail(errno);
}

qint64 ConnectionSocket::readData(char* data, qint64 maxSize)
{
    if (m_descriptor < 0 || m_inputEnded)
        return -1;
    const ssize_t received = ::recv(m_descriptor, data, static_cast<size_t>(maxSize), MSG_DONTWAIT);
    const int error = errno;
    // The reader tells what comes next: more bytes, the end of input or a broken connection.
    m_reader->setEnabled(true);
    if (received >= 0)
        return received;
    if (wouldBlock(error))
        return 0;
    // Reported once the owner is done with this read.
    QTimer::singleShot(0, this, [this, error] {
        if (m_descriptor >= 0)
            fail(error);
    });
    setErrorString(QString::fromLocal8Bit(std::strerror(error)));
    return -1;
}

qint64 ConnectionSocket::writeData(const char* data, qint64 size)
{
    if (m_descriptor < 0)
        return -1;
    if (size <= 0)
        return 0;
    m_queued << QByteArray(data, static_cast<int>(size));
    m_queuedBytes += size;
    m_writer->setEnabled(true);
    return size;
}

void ConnectionSocket::writable()
{
    if (m_queued.isEmpty()) {
        m_writer->setEnabled(false);
        return;
    }
    iovec pieces[piecesPerSend];
    int count = 0;
    for (; count < piecesPerSend && count < m_queued.size(); ++count) {
        const qint64 skip = count == 0 ? m_sentOfFirst : 0;
        pieces[count].iov_base = m_queued[count].data() + skip;
        pieces[count].iov_len = static_cast<size_t>(m_queued[count].size() - skip);
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t sent = ::sendmsg(m_descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        if (!wouldBlock(errno))
            fail(errno);
        return;
    }
    dropSent(sent);
    m_writer->setEnabled(!m_queued.isEmpty());
    emit bytesWritten(sent);
}

void ConnectionSocket::dropSent(qint64 count)
{
    m_queuedBytes -= count;
    count += m_sentOfFirst;
    while (!m_queued.isEmpty() && count >= m_queued.first().size()) {
        count -= m_queued.first().size();
        m_queued.removeFirst();
    }
    m_sentOfFirst = count;
}

void ConnectionSocket::fail(int error)
{
    m_reader->setEnabled(false);
    m_writer->setEnabled(false);
    setErrorString(QString::fromLocal8Bit(std::strerror(error)));
    emit failed();
}

}
