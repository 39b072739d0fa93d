#include "RawAssociation.h"
#include "SilentConnectionFlood.h"

#include "core/AdmissionRoom.h"
#include "core/FileDescriptors.h"
#include "dimse/PortConnections.h"
#include "dimse/PortPoller.h"
#include "support/FreePort.h"
#include "support/SocketPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The test process's open-file limit lowered to a little above the descriptors it holds, so that
// a poller finds the room full from its first accept; the limit in force before comes back after.
class FileLimitNearOpenCount {
public:
    FileLimitNearOpenCount()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(FileDescriptors::openCount() + headroom);
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FileLimitNearOpenCount() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    FileLimitNearOpenCount(const FileLimitNearOpenCount&) = delete;
    FileLimitNearOpenCount& operator=(const FileLimitNearOpenCount&) = delete;

    bool lowered() const { return m_lowered; }

private:
    // Enough for every connection the test makes to be accepted at once; with a quarter of the
    // limit kept in reserve, the 33 the poller keeps free for a newcomer are then never there.
    static constexpr long headroom = 40;
    rlimit m_saved{};
    bool m_lowered = false;
};

// Connections queued on the listening socket, not yet accepted (for a listener the system tells
// them as its unacknowledged segments); -1 when it does not tell.
int queuedConnections(int listener)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? int(info.tcpi_unacked) : -1;
}

// Of the connections the test holds in the room, those that gave way leave it, as their holder
// would have them: how many did.
int leaveThoseGivingWay(AdmissionRoom& room, const std::vector<SocketPair>& held, std::vector<std::uint64_t>& ids)
{
    int gaveWay = 0;
    for (std::size_t each = 0; each < held.size(); ++each) {
        if (ids[each] == 0 || !held[each].shutDown())
            continue;
        EXPECT_FALSE(room.leave(ids[each], AdmissionRoom::Leaving::Closed));
        ids[each] = 0;
        ++gaveWay;
    }
    return gaveWay;
}

// A socket listening on a loopback port of the system's choosing, and that port; -1 when it failed.
int listenOnLoopback(quint16& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return listener;
}

// Queues on the port, before anyone accepts: from 127.0.0.3 two connections of each way of ending
// (ten bytes of a request or none, then a FIN or a reset; a whole request, then a FIN), then from
// 127.0.0.4 two that still wait (one silent, one with ten bytes). The sockets still open, the two
// waiting last.
std::vector<int> queueEndedThenWaiting(quint16 port)
{
    const QByteArray request = rawAssociationRequest(16384);
    const QByteArray tenBytes = request.left(10);
    struct EndBeforeAccept {
        QByteArray sent;
        bool reset;
    };
    std::vector<int> open;
    for (const EndBeforeAccept& ending :
         {EndBeforeAccept{tenBytes, false}, EndBeforeAccept{{}, false}, EndBeforeAccept{tenBytes, true},
          EndBeforeAccept{{}, true}, EndBeforeAccept{request, false}}) {
        for (int twice = 0; twice < 2; ++twice) {
            const int client = SilentConnectionFlood::openOne(port, QStringLiteral("127.0.0.3"));
            EXPECT_EQ(::send(client, ending.sent.constData(), std::size_t(ending.sent.size()), 0), ending.sent.size());
            if (!ending.reset) {
                ::shutdown(client, SHUT_WR);
                open.push_back(client);
                continue;
            }
            const linger abortive{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            ::close(client);
        }
    }
    for (const int bytes : {0, 10}) {
        open.push_back(SilentConnectionFlood::openOne(port, QStringLiteral("127.0.0.4")));
        EXPECT_EQ(::send(open.back(), tenBytes.constData(), std::size_t(bytes), 0), bytes);
    }
    return open;
}

}  // namespace

// Near the limit, a connection whose peer ended (a FIN or a reset, after ten bytes of a request or
// none) before its accept is closed there: it makes no waiting connection give way and costs no
// count of the descriptors, which near the limit lists them all. The two connections queued after
// them that still wait (one silent, one with ten bytes of its request) each come in in the place of
// one that gives way, and are counted. So do the two whose peers ended after their whole request:
// what came is served, and each is handed over (its reading needs no more than the limit leaves).
TEST(PortPollerTest, ConnectionsEndedBeforeTheirAcceptTakeNoPlaceAndNoCount)
{
    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    // The room's clock stands still: none of its connections runs out of its time, however slow
    // the machine.
    const AdmissionRoom::Clock::time_point start = AdmissionRoom::Clock::now();
    AdmissionRoom room([start] { return start; });
    std::vector<SocketPair> held(16);
    std::vector<std::uint64_t> ids;
    for (const SocketPair& each : held)
        ids.push_back(room.enter("127.0.0.2", each.waiting(), false).id);
    const std::vector<int> clients = queueEndedThenWaiting(port);

    Dicom::PortConnections connections;
    connections.setMaxConnections(300);
    connections.setMaxConnectionsPerAddress(50);
    int handedOver = 0;
    Dicom::PortPoller poller(QStringLiteral("Test"), connections, room,
                             [&handedOver](const Dicom::ArrivedConnection& arrived) {
                                 ::close(arrived.socket);
                                 ++handedOver;
                             });
    int gaveWay = 0;
    long listed = 0;
    {
        const FileLimitNearOpenCount nearLimit;
        ASSERT_TRUE(nearLimit.lowered());
        const long listedBefore = FileDescriptors::listings();
        std::thread polling([&poller, listener] { poller.run(listener); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queuedConnections(listener) != 0 && std::chrono::steady_clock::now() < deadline) {
            gaveWay += leaveThoseGivingWay(room, held, ids);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The last connection accepted is admitted before the poller stops.
        poller.stop();
        polling.join();
        listed = FileDescriptors::listings() - listedBefore;
    }
    gaveWay += leaveThoseGivingWay(room, held, ids);
    EXPECT_EQ(queuedConnections(listener), 0);
    EXPECT_EQ(handedOver, 2);
    EXPECT_EQ(gaveWay, 4);
    EXPECT_EQ(listed, 4);

    for (const int client : clients)
        ::close(client);
    ::close(listener);
    for (const std::uint64_t id : ids) {
        if (id != 0)
            room.leave(id, AdmissionRoom::Leaving::Closed);
    }
}
