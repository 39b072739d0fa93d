#include "RawAssociation.h"
#include "SilentConnectionFlood.h"

#include "core/AdmissionRoom.h"
#include "core/FileDescriptors.h"
#include "dimse/PortConnections.h"
#include "dimse/PortPoller.h"
#include "support/FreePort.h"
#include "support/SocketPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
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

// Who accepts the connections whose request is on its way: the poller, or a task that accepts the
// port's next connection itself (acceptAndWait) and passes one whose request came in part to the
// poller.
struct AcceptedBy {
    const char* name;
    bool task;
};

// One row of ARequestOnItsWayThatGivesWayCostsItsAddressNothing.
void requestOnItsWayGivesWay(const AcceptedBy& acceptedBy)
{
    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    // Queued before the poller accepts, in this order: a connection from 127.0.0.6 with its whole
    // request, then three from 127.0.0.5 with the first hundred bytes of theirs, then another whole
    // one from 127.0.0.6, whose hand-over tells that those before it have been taken in. While the
    // poller hands the first over, a task accepts the three, if it is the task's row.
    const QByteArray request = rawAssociationRequest(16384);
    std::vector<int> clients;
    const auto queue = [&clients, port](const char* from, const QByteArray& bytes) {
        clients.push_back(SilentConnectionFlood::openOne(port, QString::fromLatin1(from)));
        EXPECT_EQ(::send(clients.back(), bytes.constData(), std::size_t(bytes.size()), 0), bytes.size());
    };
    queue("127.0.0.6", request);
    for (int each = 0; each < 3; ++each)
        queue("127.0.0.5", request.left(100));
    queue("127.0.0.6", request);

    // The room's clock stands still but where the test moves it.
    std::atomic<AdmissionRoom::Clock::duration> moved{};
    const AdmissionRoom::Clock::time_point start = AdmissionRoom::Clock::now();
    AdmissionRoom room([&moved, start] { return start + moved.load(); });
    Dicom::PortConnections connections;
    connections.setMaxConnections(300);
    connections.setMaxConnectionsPerAddress(50);
    std::promise<void> firstHandedOver;
    std::promise<void> lastHandedOver;
    std::promise<void> taskAccepted;
    const std::shared_future<void> tookByTask = taskAccepted.get_future().share();
    int handedOver = 0;
    Dicom::PortPoller poller(QStringLiteral("Test"), connections, room, [&](const Dicom::ArrivedConnection& arrived) {
        ::close(arrived.socket);
        if (++handedOver > 1) {
            lastHandedOver.set_value();
            return;
        }
        firstHandedOver.set_value();
        if (acceptedBy.task)
            tookByTask.wait_for(std::chrono::seconds(10));
    });
    std::thread polling([&poller, listener] { poller.run(listener); });
    const auto tenSeconds = std::chrono::seconds(10);
    const bool firstCame = firstHandedOver.get_future().wait_for(tenSeconds) == std::future_status::ready;
    int queuedAfterTask = -1;
    if (acceptedBy.task) {
        // Each came in part: the task gives it to the poller and has nothing to read.
        for (int each = 0; each < 3; ++each)
            EXPECT_FALSE(poller.acceptAndWait(tenSeconds)) << each;
        queuedAfterTask = queuedConnections(listener);
    }
    taskAccepted.set_value();
    const bool tookIn = lastHandedOver.get_future().wait_for(tenSeconds) == std::future_status::ready;

    moved = std::chrono::seconds(3);
    // 127.0.0.5 holds most: its longest waiting gives way, its request still keeping pace.
    const std::optional<AdmissionRoom::GaveWay> gone = room.makeRoom();
    std::vector<SocketPair> held(4);
    for (std::size_t each = 0; each < 3; ++each)
        room.enter("127.0.0.7", held[each].waiting(), false);
    const AdmissionRoom::Entered newcomer = room.enter("127.0.0.5", held[3].waiting(), true);
    poller.stop();
    polling.join();

    EXPECT_TRUE(firstCame);
    if (acceptedBy.task) {
        EXPECT_EQ(queuedAfterTask, 1) << "the task did not take the three in";
    }
    EXPECT_TRUE(tookIn);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->address, "127.0.0.5");
    EXPECT_NE(newcomer.id, 0u);
    ASSERT_TRUE(newcomer.gaveWay);
    EXPECT_EQ(newcomer.gaveWay->address, "127.0.0.7");

    for (const int client : clients)
        ::close(client);
    ::close(listener);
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

// A request on its way (its head announcing a length that would come within the room's time at a
// slow link's pace, its bytes keeping that pace) that gives way for a newcomer of an address
// holding fewer costs its address nothing, though it held its place three seconds: whoever accepted
// it, the poller or a task, tells the room the length the head announces. So that address's next
// newcomer comes in in the place of one of an address holding more, rather than being closed for a
// record.
TEST(PortPollerTest, ARequestOnItsWayThatGivesWayCostsItsAddressNothing)
{
    for (const AcceptedBy& acceptedBy : {AcceptedBy{"the poller", false}, AcceptedBy{"a task", true}}) {
        SCOPED_TRACE(acceptedBy.name);
        requestOnItsWayGivesWay(acceptedBy);
    }
}
