#include "core/PeerPace.h"

#include "core/SharedRoom.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = PeerPace::Clock;

// A loopback TCP connection: the server's end, whose pace is measured, and the peer's.
class Loopback {
public:
    Loopback()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof address;
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        ::fcntl(server, F_SETFL, O_NONBLOCK);
        ::fcntl(peer, F_SETFL, O_NONBLOCK);
    }
    ~Loopback()
    {
        ::close(server);
        ::close(peer);
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Writes to the server's end until its buffers are full, and its peer's acknowledgements of
    // what its own buffer took came.
    void fill() const
    {
        const std::vector<char> block(64 * 1024, 'b');
        while (::send(server, block.data(), block.size(), MSG_NOSIGNAL) > 0) { }
        for (std::uint64_t before = ~0ull; before != counted(PeerPace::Side::Reads);) {
            before = counted(PeerPace::Side::Reads);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    static void send(int socket, std::size_t bytes)
    {
        const std::vector<char> block(bytes, 's');
        ASSERT_EQ(::send(socket, block.data(), block.size(), MSG_NOSIGNAL), ssize_t(bytes));
    }
    // Reads what waits, up to `bytes`.
    static void read(int socket, std::size_t bytes)
    {
        std::vector<char> block(bytes);
        for (std::size_t got = 0; got < bytes;) {
            const ssize_t count = ::recv(socket, block.data(), bytes - got, 0);
            if (count <= 0)
                return;
            got += std::size_t(count);
        }
    }
    // What the kernel counts for the server's end: taken by its peer, or sent by it.
    std::uint64_t counted(PeerPace::Side side) const { return PeerPace::movedBy(server, side); }
    // Until the kernel counts `bytes` more than `before` (its acknowledgements come apart).
    bool countedPast(PeerPace::Side side, std::uint64_t before, std::uint64_t bytes) const
    {
        for (int i = 0; i < 5000 && counted(side) < before + bytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return counted(side) >= before + bytes;
    }

    int server = -1;
    int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

}  // namespace

// A peer has stalled when little moved over the last span while the server waited on it: a reader
// with bytes queued for it, a sender whose bytes were all read. One that moves a link's pace, or
// one the server does not wait on, has not; nor one whose span has not passed yet.
TEST(PeerPaceTest, APeerHasStalledWhenLittleMovedOverTheSpanWhileTheServerWaitedOnIt)
{
    struct Case {
        const char* name;
        PeerPace::Side side;
        bool serverWaits;  // a reader's bytes queued; a sender's all read
        std::size_t moved;  // over the span
        std::chrono::seconds after;
        bool stalled;
    };
    // What a 0.25 Mbit/s link moves in a span, at the least.
    const std::size_t linkPace = std::size_t(PeerPace::span.count()) * 31 * 1024;
    const std::vector<Case> cases{
        {"reader taking nothing", PeerPace::Side::Reads, true, 0, PeerPace::span, true},
        {"reader taking a little", PeerPace::Side::Reads, true, 4 * 1024, PeerPace::span, true},
        {"reader at a link's pace", PeerPace::Side::Reads, true, linkPace, PeerPace::span, false},
        {"reader before the span ends", PeerPace::Side::Reads, true, 0, PeerPace::span / 2, false},
        {"reader with nothing queued", PeerPace::Side::Reads, false, 0, PeerPace::span, false},
        {"sender sending nothing", PeerPace::Side::Sends, true, 0, PeerPace::span, true},
        {"sender at a link's pace", PeerPace::Side::Sends, true, linkPace, PeerPace::span, false},
        {"sender whose bytes wait unread", PeerPace::Side::Sends, false, 1, PeerPace::span, false},
    };
    for (const Case& c : cases) {
        Loopback link;
        Clock::time_point now = Clock::now();
        const bool reads = c.side == PeerPace::Side::Reads;
        if (reads && c.serverWaits)
            link.fill();
        PeerPace pace(link.server, c.side, [&now] { return now; });
        const std::uint64_t before = link.counted(c.side);
        if (c.moved > 0) {
            if (reads) {
                // The peer takes what it read, the server refilling what went.
                Loopback::read(link.peer, c.moved);
                link.fill();
            } else {
                Loopback::send(link.peer, c.moved);
            }
            if (c.moved >= PeerPace::leastBytes) {
                ASSERT_TRUE(link.countedPast(c.side, before, c.moved / 2)) << c.name;
            }
            if (!reads && c.serverWaits)
                Loopback::read(link.server, c.moved);
        }
        now += c.after;
        EXPECT_EQ(pace.stalled(), c.stalled) << c.name;
    }
}

// A give-way that finds its peer stalled ends it and logs one line naming the holding, its peer and
// the address that needed the room; before its span passed it does not give way.
TEST(PeerPaceTest, AStalledPeerGivesWayWithOneLine)
{
    const LogCapture log(QStringLiteral("WARN"));
    Loopback link;
    link.fill();
    int ended = 0;
    const SharedRoom::GiveWay giveWay = PeerPace::giveWayWhenStalled(link.server, PeerPace::Side::Reads,
                                                                     QStringLiteral("A test's holding"), [&ended] {
                                                                         ++ended;
                                                                         return true;
                                                                     });
    EXPECT_FALSE(giveWay("127.0.0.9"));
    std::this_thread::sleep_for(PeerPace::span + std::chrono::milliseconds(100));
    EXPECT_TRUE(giveWay("127.0.0.9"));
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(log.waitFor(QStringLiteral("A test's holding of 127.0.0.1:"), 60000));
    EXPECT_EQ(log.count(QStringLiteral("A test's holding of 127.0.0.1:")), 1);
    EXPECT_EQ(log.count(QStringLiteral("gives way to 127.0.0.9")), 1);
}
