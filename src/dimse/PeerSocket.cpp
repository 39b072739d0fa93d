#include "dimse/PeerSocket.h"

#include "dcmtk/dcmnet/dul.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
        return (connection.*&TransportSocket::getSocket)();
    }
};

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

bool PeerSocket::readingEnded(DcmNativeSocketType socket)
{
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}
