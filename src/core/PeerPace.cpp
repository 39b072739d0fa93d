#include "core/PeerPace.h"

#include "core/logging/LogStream.h"

#include <QHostAddress>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

namespace {

// What the kernel's TCP_INFO holds past the C library's struct, in its order.
struct TcpInfoWithBytes {
    tcp_info known;
    std::uint64_t pacingRate;
    std::uint64_t maxPacingRate;
    std::uint64_t bytesAcked;
    std::uint64_t bytesReceived;
};

// "address:port" of the socket's peer, for the log.
QString peerName(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QStringLiteral("an unknown peer");
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    const quint16 port = address.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const QHostAddress v4(host.toIPv4Address(&mapped));
        if (mapped)
            host = v4;
    }
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}

}  // namespace

PeerPace::PeerPace(int socket, Side side, std::function<Clock::time_point()> now)
    : m_socket(socket), m_side(side), m_now(std::move(now)), m_markTime(m_now()), m_markBytes(movedBy(socket, side))
{
}

// The span begins again at every check that finds the peer moved enough since it began: asked
// often, as a wait for room asks, it is the last span.
bool PeerPace::stalled()
{
    const Clock::time_point now = m_now();
    const std::uint64_t bytes = movedBy(m_socket, m_side);
    if (bytes - m_markBytes >= leastBytes) {
        m_markBytes = bytes;
        m_markTime = now;
        return false;
    }
    return now - m_markTime >= span && waitedOn();
}

SharedRoom::GiveWay PeerPace::giveWayWhenStalled(int socket, Side side, QString what, std::function<bool()> end)
{
    auto pace = std::make_shared<PeerPace>(socket, side);
    return [pace, socket, what = std::move(what), end = std::move(end)](const std::string& reader) {
        if (!pace->stalled())
            return false;
        const std::uint64_t moved = pace->movedInSpan();
        // Named before it is ended: an ended connection may no longer tell its peer.
        const QString peer = peerName(socket);
        if (!end())
            return false;
        logWarn(LogModuleTag::ServerCore)
            << what << " of " << peer << " gives way to " << QString::fromStdString(reader)
            << ", which needs the room of bytes kept for peers: its peer "
            << (pace->m_side == Side::Reads ? "took " : "sent ") << moved << " bytes over the last "
            << qint64(span.count()) << " s or more";
        return true;
    };
}

// A socket the kernel tells nothing of moves nothing.
std::uint64_t PeerPace::movedBy(int socket, Side side)
{
    TcpInfoWithBytes info{};
    socklen_t length = sizeof(info);
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof(info))
        return 0;
    return side == Side::Reads ? info.bytesAcked : info.bytesReceived;
}

// A reader waits with bytes queued for it; a sender with nothing of its left unread. The server
// busy on its own work waits on neither.
bool PeerPace::waitedOn() const
{
    int queued = 0;
    if (::ioctl(m_socket, m_side == Side::Reads ? SIOCOUTQ : SIOCINQ, &queued) != 0)
        return true;
    return m_side == Side::Reads ? queued > 0 : queued == 0;
}
