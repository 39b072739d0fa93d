/*
 * Answers questions about the far end of an association without consuming its data. name() and
 * host() turn the result of getpeername() into text; readingEnded() first polls the socket for a
 * hang-up, then joins the bytes already read ahead with those peeked from the socket and has
 * holdsEnd() walk them PDU by PDU.
 */
#include "dimse/PeerSocket.h"

#include "dimse/BufferedTcpConnection.h"

#include "dcmtk/dcmnet/dul.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

namespace Dicom {

namespace {

std::optional<std::pair<QString, quint16>> peerAddressOf(DcmNativeSocketType socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    const quint16 port = address.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return std::make_pair(host.toString(), port);
}

// DCMTK keeps a connection's socket to its transport classes; a member pointer named through a
// subclass reads it.
struct TransportSocket : DcmTransportConnection {
    static DcmNativeSocketType of(DcmTransportConnection& connection)
    {
        // The member pointer has the type of the base class that declares getSocket, so it applies
        // to the connection without a downcast.
        return (connection.*&TransportSocket::getSocket)();
    }
};

constexpr unsigned char releaseRequestType = 0x05;
constexpr unsigned char abortType = 0x07;
constexpr std::size_t pduHeadBytes = 6;

// Whether the PDUs the bytes begin with hold an A-RELEASE-RQ or an A-ABORT.
bool holdsEnd(const std::string& bytes)
{
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t next = 0; next + pduHeadBytes <= bytes.size();) {
        if (at[next] == releaseRequestType || at[next] == abortType)
            return true;
        // The length leaves out the six head bytes: a PDU of length 4 puts the next head 10 bytes
        // on.
        const std::uint64_t length = (std::uint64_t(at[next + 2]) << 24) | (std::uint64_t(at[next + 3]) << 16)
            | (std::uint64_t(at[next + 4]) << 8) | std::uint64_t(at[next + 5]);
        // Such a PDU reaches past the bytes held, so no further head can be among them.
        if (length > bytes.size())
            return false;
        next += pduHeadBytes + std::size_t(length);
    }
    return false;
}

}  // namespace

DcmNativeSocketType PeerSocket::of(T_ASC_Association* association)
{
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    return connection ? TransportSocket::of(*connection) : DcmNativeSocketType(-1);
}

QString PeerSocket::name(DcmNativeSocketType socket)
{
    const auto peer = peerAddressOf(socket);
    return peer ? QStringLiteral("%1:%2").arg(peer->first).arg(peer->second) : QStringLiteral("an unknown peer");
}

std::string PeerSocket::host(DcmNativeSocketType socket)
{
    const auto peer = peerAddressOf(socket);
    return peer ? peer->first.toStdString() : std::string();
}

bool PeerSocket::readingEnded(T_ASC_Association* association)
{
    const DcmNativeSocketType socket = of(association);
    // Closed, shut or failed: reported whatever bytes wait before the end.
    pollfd watched{socket, POLLRDHUP, 0};
    // The zero time-out asks without waiting. poll() skips a socket of -1, and the null connection
    // then yields false below; an interrupted poll() still goes on to the queued bytes.
    const int ready = ::poll(&watched, 1, 0);
    if (ready > 0 || (ready < 0 && errno != EINTR))
        return true;
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    const auto* plain = dynamic_cast<const BufferedTcpConnection*>(connection);
    if (plain == nullptr)
        return false;
    std::string queued = plain->readAhead();
    const std::size_t readAhead = queued.size();
    // The read-ahead bytes came first in the stream, so the peeked ones go behind them; MSG_PEEK
    // leaves those in the socket for the real reader.
    queued.resize(readAhead + queuedBytesLooked);
    const ssize_t peeked = ::recv(socket, queued.data() + readAhead, queuedBytesLooked, MSG_PEEK | MSG_DONTWAIT);
    // A failed recv() counts as zero bytes: 100 read ahead stay 100, and with 40 peeked become
    // 140.
    queued.resize(readAhead + std::size_t(std::max<ssize_t>(peeked, 0)));
    return holdsEnd(queued);
}

}
