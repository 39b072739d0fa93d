#include "dimse/RawAssociation.h"
#include "dimse/SilentConnectionFlood.h"
#include "dimse/TestCertificates.h"
#include "dimse/TlsTestContexts.h"

#include "core/AdmissionRoom.h"
#include "core/FileDescriptors.h"
#include "dimse/transport/PortConnections.h"
#include "dimse/transport/PortPoller.h"
#include "dimse/transport/RequestBuffer.h"
#include "dimse/transport/RequestBuffers.h"
#include "support/FreePort.h"
#include "support/SocketPair.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The test process's open-file limit lowered to a little above the descriptors it holds, so that
// a poller finds the room full from its first accept; the limit in force before comes back after.
// With a headroom of a few descriptors, no connection's request can be read either.
class FileLimitNearOpenCount {
public:
    explicit FileLimitNearOpenCount(long headroom = 40)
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
    // By default enough for every connection the test makes to be accepted at once; with a quarter
    // of the limit kept in reserve, the 33 the poller keeps free for a newcomer are then never there.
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

// A poller on a loopback port of its own, run on a thread of its own from its making to its end,
// with the connections it hands over kept for the test; `handingOver` runs first on each, on the
// poller's thread.
class PollerOnLoopback {
public:
    explicit PollerOnLoopback(SSL_CTX* tls = nullptr, AdmissionRoom::Now now = &AdmissionRoom::Clock::now,
                              std::function<void()> handingOver = {})
        : m_room(std::move(now)),
          m_poller(QStringLiteral("Test"), m_connections, m_room,
                   [this, handingOver](const Dicom::ArrivedConnection& arrived) {
                       if (handingOver)
                           handingOver();
                       const std::lock_guard<std::mutex> lock(m_mutex);
                       m_handedOver.push_back(arrived);
                       m_came.notify_all();
                   })
    {
        m_connections.setMaxConnections(300);
        m_connections.setMaxConnectionsPerAddress(50);
        m_listener = listenOnLoopback(m_port);
        m_poller.setTls(tls);
        m_polling = std::thread([this] { m_poller.run(m_listener); });
    }
    ~PollerOnLoopback()
    {
        stop();
        for (const Dicom::ArrivedConnection& arrived : m_handedOver)
            ::close(arrived.socket);
        ::close(m_listener);
    }
    PollerOnLoopback(const PollerOnLoopback&) = delete;
    PollerOnLoopback& operator=(const PollerOnLoopback&) = delete;

    void stop()
    {
        m_poller.stop();
        if (m_polling.joinable())
            m_polling.join();
    }
    Dicom::PortPoller& poller() { return m_poller; }
    AdmissionRoom& room() { return m_room; }
    // A connection to the port from the address.
    int connect(const char* from = "127.0.0.1") const
    {
        return SilentConnectionFlood::openOne(m_port, QString::fromLatin1(from));
    }
    // The connection handed over `count`-th, once it is (ten seconds at most).
    std::optional<Dicom::ArrivedConnection> handedOver(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_came.wait_for(lock, std::chrono::seconds(10), [&] { return m_handedOver.size() >= count; }))
            return std::nullopt;
        return m_handedOver[count - 1];
    }
    std::size_t handedOverSoFar()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_handedOver.size();
    }
    // A peer whose whole request follows those sent before it on other connections (over TLS with
    // these contexts): once it is handed over (the `count`-th), the poller has taken in what came
    // before.
    bool takenInSoFar(std::size_t count, const TlsTestContexts* tls = nullptr)
    {
        const int peer = connect("127.0.0.8");
        const bool sent = sendRequest(peer, tls).has_value();
        const bool came = handedOver(count).has_value();
        ::close(peer);
        return sent && came;
    }
    // Sends a whole request on the connection (over TLS with these contexts, after a handshake): its
    // session, nothing when it failed.
    static std::optional<TlsTestContexts::Session> sendRequest(int socket, const TlsTestContexts* tls)
    {
        const QByteArray request = rawAssociationRequest(16384);
        if (tls == nullptr) {
            if (::send(socket, request.constData(), std::size_t(request.size()), 0) != request.size())
                return std::nullopt;
            return TlsTestContexts::Session(nullptr, &SSL_free);
        }
        TlsTestContexts::Session session = tls->handshake(socket);
        if (!session || !TlsTestContexts::writeAll(session.get(), request.constData(), std::size_t(request.size())))
            return std::nullopt;
        return session;
    }

private:
    AdmissionRoom m_room;
    Dicom::PortConnections m_connections;
    Dicom::PortPoller m_poller;
    quint16 m_port = 0;
    int m_listener = -1;
    std::thread m_polling;
    std::mutex m_mutex;
    std::condition_variable m_came;
    std::vector<Dicom::ArrivedConnection> m_handedOver;
};

// The test's certificates and TLS contexts, made once: making keys takes a while.
const TlsTestContexts& tlsContexts()
{
    static const TestCertificates certificates;
    static const TlsTestContexts contexts(certificates);
    return contexts;
}

// An association request whose head announces `length` bytes after it, the request's own fields
// and then padding: what a peer that stops before its end sends.
QByteArray longRequest(int length)
{
    const QByteArray request = rawAssociationRequest(16384);
    QByteArray bytes = request + QByteArray(length - (request.size() - 6), '\x7f');
    for (int shift : {24, 16, 8, 0})
        bytes[2 + (24 - shift) / 8] = char((length >> shift) & 0xff);
    return bytes;
}

// All a socket brings within ten seconds, until its peer's close: nothing more when it is not closed
// by then.
QByteArray readUntilClosed(int socket, bool& closed)
{
    QByteArray bytes;
    closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < until) {
        pollfd watched{socket, POLLIN, 0};
        if (::poll(&watched, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t read = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        closed = read == 0 || (read < 0 && errno != EAGAIN && errno != EINTR);
        if (read > 0)
            bytes.append(chunk, int(read));
    }
    return bytes;
}

// The request a connection handed over brings: what was taken in before it (decrypted, on a TLS
// port), then what its socket holds.
QByteArray requestHandedOver(const Dicom::ArrivedConnection& arrived)
{
    if (arrived.tls != nullptr)
        return QByteArray::fromStdString(arrived.tls->decrypted());
    QByteArray bytes = arrived.taken != nullptr ? QByteArray::fromStdString(arrived.taken->bytes()) : QByteArray();
    int unread = 0;
    ::ioctl(arrived.socket, FIONREAD, &unread);
    QByteArray rest(unread, '\0');
    if (unread > 0)
        rest.resize(int(std::max<ssize_t>(0, ::recv(arrived.socket, rest.data(), std::size_t(unread), 0))));
    return bytes + rest;
}

// How a peer of one row sends: over TLS (after a trusted handshake) or plain.
struct Peer {
    const char* name;
    bool tls;
};

// A row for a plain port and one for a TLS port.
void onPlainAndTlsPorts(void (*row)(const Peer&))
{
    for (const Peer& peer : {Peer{"plain", false}, Peer{"TLS", true}}) {
        SCOPED_TRACE(peer.name);
        row(peer);
    }
}

// Holds the poller's thread up in its first hand-over (`hook`) until released, ten seconds at most:
// meanwhile a task, not the poller, accepts the port's next connection.
class FirstHandOverHeld {
public:
    std::function<void()> hook()
    {
        return [this] {
            if (m_first.exchange(false)) {
                m_reached.set_value();
                m_resumed.wait_for(std::chrono::seconds(10));
            }
        };
    }
    // Sends a whole request on a connection of its own (over TLS with these contexts), and waits
    // until its hand-over holds the poller up: false when it did not within ten seconds.
    bool holdUp(PollerOnLoopback& port, const TlsTestContexts* tls)
    {
        m_holder = port.connect("127.0.0.8");
        m_session = PollerOnLoopback::sendRequest(m_holder, tls);
        return m_session && m_reached.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    void release() { m_resume.set_value(); }
    ~FirstHandOverHeld() { ::close(m_holder); }

private:
    std::atomic<bool> m_first{true};
    std::promise<void> m_reached;
    std::promise<void> m_resume;
    const std::shared_future<void> m_resumed = m_resume.get_future().share();
    int m_holder = -1;
    std::optional<TlsTestContexts::Session> m_session;
};

// One row of ALongRequestWaitsUntilItIsWholeAndGoesOverWithAllItsBytes.
void longRequestWaits(const Peer& peer)
{
    const TlsTestContexts& tls = tlsContexts();
    PollerOnLoopback port(peer.tls ? tls.port() : nullptr);
    const int socket = port.connect();
    TlsTestContexts::Session session(nullptr, &SSL_free);
    if (peer.tls) {
        session = tls.handshake(socket);
        ASSERT_TRUE(session);
    }
    const QByteArray request = longRequest(1000000);
    const int stalledAt = 33 * 1024;
    const auto send = [&](int from, int size) {
        // Should the poller close the connection, the write fails rather than ending the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const char* bytes = request.constData() + from;
        return peer.tls ? TlsTestContexts::writeAll(session.get(), bytes, std::size_t(size))
                        : ::send(socket, bytes, std::size_t(size), MSG_NOSIGNAL) == size;
    };
    ASSERT_TRUE(send(0, stalledAt));
    ASSERT_TRUE(port.takenInSoFar(1, peer.tls ? &tls : nullptr));
    EXPECT_EQ(port.handedOverSoFar(), 1u) << "a request that stalled went to a task";

    // More than any socket holds back: the poller takes it in as it comes.
    std::future<bool> rest = std::async(std::launch::async, send, stalledAt, request.size() - stalledAt);
    const std::optional<Dicom::ArrivedConnection> arrived = port.handedOver(2);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(rest.get());
    EXPECT_EQ(arrived->address, "127.0.0.1");
    EXPECT_TRUE(requestHandedOver(*arrived) == request) << "not the request sent";
    ::close(socket);
}

// The process's request buffers filled to their bound by the test, until it ends.
class RequestBuffersFull {
public:
    RequestBuffersFull()
    {
        const Dicom::RequestBuffer::Read plenty = [](char* into, std::size_t most) {
            std::fill_n(into, most, 'f');
            return long(most);
        };
        while (Dicom::RequestBuffers::process().roomLeft()) {
            m_held.push_back(std::make_unique<Dicom::RequestBuffer>());
            m_held.back()->readSome(Dicom::RequestBuffer::chunk, plenty);
        }
    }
    void empty() { m_held.clear(); }

private:
    std::vector<std::unique_ptr<Dicom::RequestBuffer>> m_held;
};

// Long requests of one address, each holding `bytes` (the last less) of the process's request
// buffers, until the part beyond the heads is full; with a room, each waits in it on a socket pair
// of its own (as a poller's connection), so that it can be made to give way.
class LongRequestsHeld {
public:
    LongRequestsHeld(const char* address, AdmissionRoom* room, std::size_t bytes)
    {
        const Dicom::RequestBuffer::Read plenty = [](char* into, std::size_t most) {
            std::fill_n(into, most, 'l');
            return long(most);
        };
        for (bool full = false; !full;) {
            m_pairs.push_back(std::make_unique<SocketPair>());
            const std::uint64_t id = room != nullptr ? room->enter(address, m_pairs.back()->waiting(), false).id : 0;
            m_held.push_back(std::make_unique<Dicom::RequestBuffer>(Dicom::RequestBuffers::Holder{address, room, id}));
            while (m_held.back()->bytes().size() < bytes
                   && m_held.back()->readSome(Dicom::RequestBuffer::chunk, plenty)) { }
            full = m_held.back()->starved();
        }
    }
    // Once one was made to give way (ten seconds at most), ends those that were, as their holder
    // does: how many.
    int endThoseGivingWay()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (givenWay() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t each = 0; each < m_pairs.size(); ++each) {
            if (m_pairs[each]->shutDown())
                m_held[each].reset();
        }
        return givenWay();
    }
    int givenWay() const
    {
        return int(std::count_if(m_pairs.begin(), m_pairs.end(), [](const auto& pair) { return pair->shutDown(); }));
    }

private:
    std::vector<std::unique_ptr<SocketPair>> m_pairs;
    std::vector<std::unique_ptr<Dicom::RequestBuffer>> m_held;
};

// One row of ARequestOfRealSizeIsNeverHeldBackByLongRequestsOfOthers.
void realRequestBesideLongOnes(const Peer& peer)
{
    const TlsTestContexts* tls = peer.tls ? &tlsContexts() : nullptr;
    PollerOnLoopback port(tls != nullptr ? tls->port() : nullptr);
    const LongRequestsHeld held("127.0.0.9", nullptr, 1 << 20);
    const int socket = port.connect();
    TlsTestContexts::Session session(nullptr, &SSL_free);
    if (tls != nullptr) {
        session = tls->handshake(socket);
        ASSERT_TRUE(session);
    }
    const QByteArray request = longRequest(40 * 1024);
    const auto send = [&](int from, int size) {
        const char* bytes = request.constData() + from;
        return tls != nullptr ? TlsTestContexts::writeAll(session.get(), bytes, std::size_t(size))
                              : ::send(socket, bytes, std::size_t(size), MSG_NOSIGNAL) == size;
    };
    // Past what a plain port leaves on the socket: it is taken into a buffer.
    const int first = 33 * 1024;
    ASSERT_TRUE(send(0, first));
    ASSERT_TRUE(port.takenInSoFar(1, tls));
    ASSERT_TRUE(send(first, request.size() - first));
    const std::optional<Dicom::ArrivedConnection> arrived = port.handedOver(2);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->address, "127.0.0.1");
    EXPECT_TRUE(requestHandedOver(*arrived) == request) << "not the request sent";
    ::close(socket);
}

// One row of AFirstByteThatBeginsNoRequestIsAnsweredAtOnce.
void firstByteAnswered(const Peer& peer)
{
    PollerOnLoopback port(peer.tls ? tlsContexts().port() : nullptr);
    const int socket = port.connect();
    ASSERT_EQ(::send(socket, "\x05", 1, 0), 1);
    bool closed = false;
    const QByteArray answer = readUntilClosed(socket, closed);
    EXPECT_TRUE(closed);
    const QByteArray abort("\x07\x00\x00\x00\x00\x04\x00\x00\x02\x01", 10);
    EXPECT_EQ(answer.toHex().toStdString(), (peer.tls ? QByteArray() : abort).toHex().toStdString());
    EXPECT_EQ(port.handedOverSoFar(), 0u);
    EXPECT_EQ(port.room().size(), 0u);
    ::close(socket);
}

// One row of AStopClosesTheConnectionsTasksGaveItUntaken: the poller is held up handing over a
// first connection meanwhile.
void stopWithConnectionGiven(const Peer& peer)
{
    const TlsTestContexts* tls = peer.tls ? &tlsContexts() : nullptr;
    FirstHandOverHeld held;
    PollerOnLoopback port(tls != nullptr ? tls->port() : nullptr, &AdmissionRoom::Clock::now, held.hook());
    ASSERT_TRUE(held.holdUp(port, tls));

    // A task accepts a peer that says no more than its first message at once: it gives the
    // connection to the poller, and the peer's next bytes come before the stop.
    std::future<std::optional<Dicom::ArrivedConnection>> byTask
        = std::async(std::launch::async, [&port] { return port.poller().acceptAndWait(std::chrono::seconds(10)); });
    const int late = port.connect();
    TlsTestContexts::Session hello(nullptr, &SSL_free);
    if (tls != nullptr)
        hello = tls->hello(late);
    else
        ASSERT_EQ(::send(late, rawAssociationRequest(16384).constData(), 10, 0), 10);
    EXPECT_FALSE(byTask.get());
    ASSERT_EQ(::send(late, "\x16", 1, MSG_NOSIGNAL), 1);
    port.poller().stop();
    held.release();
    port.stop();

    bool closed = false;
    readUntilClosed(late, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(port.handedOverSoFar(), 1u);
    EXPECT_EQ(port.room().size(), 0u);
    ::close(late);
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

// A request longer than a socket holds back (1,000,000 bytes announced), plain or over TLS after a
// trusted handshake, that stalls after 33 KiB goes to no task: it waits at the cost of its socket.
// Once the rest comes (more than a socket holds, taken in as it comes), it is handed over with every
// byte of it, in order.
TEST(PortPollerTest, ALongRequestWaitsUntilItIsWholeAndGoesOverWithAllItsBytes)
{
    onPlainAndTlsPorts(longRequestWaits);
}

// A long request that finds the process's request buffers full waits, its bytes left on its
// socket, while a short one beside it is handed over; once there is room, it is taken in and
// handed over whole.
TEST(PortPollerTest, ALongRequestThatFindsNoRoomInTheProcessBuffersWaitsForSome)
{
    PollerOnLoopback port;
    const int socket = port.connect();
    RequestBuffersFull full;
    const QByteArray request = longRequest(1000000);
    std::future<bool> sent = std::async(std::launch::async, [&] {
        return ::send(socket, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size();
    });
    ASSERT_TRUE(port.takenInSoFar(1));
    EXPECT_EQ(port.handedOverSoFar(), 1u) << "a request not whole went to a task";

    full.empty();
    const std::optional<Dicom::ArrivedConnection> arrived = port.handedOver(2);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(requestHandedOver(*arrived) == request) << "not the request sent";
    ::close(socket);
}

// A request of the size real peers send (40 KiB: the poller of a plain port takes it off its
// socket), plain or over TLS, is handed over whole while long requests of another address fill
// every byte of the request buffers they may: the first bytes of every request have room kept.
TEST(PortPollerTest, ARequestOfRealSizeIsNeverHeldBackByLongRequestsOfOthers)
{
    onPlainAndTlsPorts(realRequestBesideLongOnes);
}

// A long request (200,000 bytes) that finds the request buffers full of long requests of an
// address holding more makes the oldest of them give way (one, as that frees enough), and is
// handed over whole once its holder has closed it.
TEST(PortPollerTest, TheAddressHoldingMostOfTheRequestBuffersGivesWayToALongRequestOfAnother)
{
    PollerOnLoopback port;
    LongRequestsHeld held("127.0.0.5", &port.room(), 1 << 20);
    const int socket = port.connect();
    const QByteArray request = longRequest(200000);
    std::future<bool> sent = std::async(std::launch::async, [&] {
        return ::send(socket, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size();
    });
    EXPECT_EQ(held.endThoseGivingWay(), 1);
    const std::optional<Dicom::ArrivedConnection> arrived = port.handedOver(1);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(requestHandedOver(*arrived) == request) << "not the request sent";
    EXPECT_EQ(held.givenWay(), 1);
    ::close(socket);
}

// A first byte no request begins with (neither an association request's nor, on a TLS port, a
// handshake record's) is answered at once without a task: an A-ABORT (unrecognised PDU) and a close
// on a plain port, a close on a TLS port. It leaves the waiting room.
TEST(PortPollerTest, AFirstByteThatBeginsNoRequestIsAnsweredAtOnce)
{
    onPlainAndTlsPorts(firstByteAnswered);
}

// A stop that comes while a connection a task gave the poller (its first message come in part, or
// on a TLS port its handshake begun) is not yet taken, and its peer's next bytes have come, closes
// it untaken: it is not taken further (on a TLS port the handshake workers are gone by then) nor
// handed over.
TEST(PortPollerTest, AStopClosesTheConnectionsTasksGaveItUntaken)
{
    onPlainAndTlsPorts(stopWithConnectionGiven);
}

// A TLS request that a task decrypted whole while no descriptor was free to read it (the one
// waiting connection gave way for its own entry) goes to the poller, which hands it over once
// there is room, though nothing more comes on its socket.
TEST(PortPollerTest, ATlsRequestATaskCannotReadYetIsHandedOverOnceThereIsRoom)
{
    const TlsTestContexts& tls = tlsContexts();
    FirstHandOverHeld held;
    const AdmissionRoom::Clock::time_point start = AdmissionRoom::Clock::now();
    PollerOnLoopback port(
        tls.port(), [start] { return start; }, held.hook());
    ASSERT_TRUE(held.holdUp(port, &tls));
    SocketPair waiting;
    const std::uint64_t waitingId = port.room().enter("127.0.0.2", waiting.waiting(), false).id;

    std::optional<Dicom::ArrivedConnection> byTask;
    int socket = -1;
    std::optional<TlsTestContexts::Session> session;
    {
        const FileLimitNearOpenCount nearLimit(4);
        ASSERT_TRUE(nearLimit.lowered());
        std::future<std::optional<Dicom::ArrivedConnection>> accepting
            = std::async(std::launch::async, [&port] { return port.poller().acceptAndWait(std::chrono::seconds(10)); });
        socket = port.connect();
        session = PollerOnLoopback::sendRequest(socket, &tls);
        byTask = accepting.get();
        held.release();
    }
    EXPECT_TRUE(session);
    EXPECT_FALSE(byTask);
    const std::optional<Dicom::ArrivedConnection> arrived = port.handedOver(2);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(requestHandedOver(*arrived) == rawAssociationRequest(16384));
    EXPECT_TRUE(waiting.shutDown());
    EXPECT_FALSE(port.room().leave(waitingId, AdmissionRoom::Leaving::Closed));
    ::close(socket);
}

// Every byte of a TLS connection's handshake counts as a byte of its request: a peer whose
// ClientHello came (a few hundred bytes) has earned time beyond the allowance from its connect, so
// that once both are past that allowance a silent connection made after it gives way first.
TEST(PortPollerTest, HandshakeBytesEarnTheirConnectionTime)
{
    const TlsTestContexts& tls = tlsContexts();
    std::atomic<AdmissionRoom::Clock::duration> moved{};
    std::atomic<int> roomCalls{0};
    const AdmissionRoom::Clock::time_point start = AdmissionRoom::Clock::now();
    PollerOnLoopback port(tls.port(), [&moved, &roomCalls, start] {
        ++roomCalls;
        return start + moved.load();
    });
    const int hello = port.connect("127.0.0.5");
    const TlsTestContexts::Session session = tls.hello(hello);
    ASSERT_TRUE(session);
    // Its entry and the progress of its ClientHello.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (roomCalls < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(roomCalls, 2);
    const int silent = port.connect("127.0.0.6");
    while (port.room().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(port.room().size(), 2u);

    moved = AdmissionRoom::longSilence + std::chrono::seconds(1);
    const std::optional<AdmissionRoom::GaveWay> gone = port.room().makeRoom();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->address, "127.0.0.6");
    port.stop();
    ::close(silent);
    ::close(hello);
}
