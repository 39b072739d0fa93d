#include "core/WaitingSockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// One end of a connected pair stands for a waiting connection: once it gives way, it is shut down
// and reads its end at once.
class SocketPair {
public:
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends); }
    ~SocketPair()
    {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int waiting() const { return m_ends[0]; }
    bool shutDown() const
    {
        char byte = 0;
        return ::recv(m_ends[0], &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int m_ends[2] = {-1, -1};
};

// Steps of a room whose clock the test moves. Until it is full anyone comes in; once full, a
// newcomer comes in only in the place of one that gives way: the one silent longest once it has
// been silent for five seconds, to any newcomer; else the longest waiting one of the address holding
// most, when that is more than the newcomer's address holds. A client of another kind (no address
// here) is a newcomer from an address holding none.
TEST(WaitingSocketsTest, FullRoomMakesRoomByAgeThenForAnAddressHoldingFewer)
{
    struct Step {
        // Time since the first step.
        std::chrono::milliseconds at;
        // Empty: room made for a client of another kind.
        const char* address;
        bool roomFull;
        bool admitted;
        // The earlier step whose connection gives way, if any.
        std::optional<size_t> gaveWay;
    };
    const Step steps[] = {
        {0ms, "A", false, true, {}},
        {0ms, "A", false, true, {}},
        {0ms, "B", false, true, {}},
        // A holds two, B one: A's first, the longest waiting, gives way.
        {1000ms, "B", true, true, 0},
        // B now holds two, A one, C none.
        {1000ms, "C", true, true, 2},
        // A, B and C hold one each, none silent long: none gives way to one of them.
        {1000ms, "C", true, false, {}},
        {1000ms, "A", true, false, {}},
        // To an address holding none, the longest waiting of those holding most goes.
        {1000ms, "D", true, true, 1},
        {4900ms, "E", true, true, 3},
        // Silent for five seconds: it gives way to anyone, even to its own address.
        {6000ms, "C", true, true, 4},
        {6000ms, "A", true, true, 7},
        // Not silent that long (1.1 s): the longest waiting of those holding most.
        {6000ms, "", true, true, 8},
    };
    WaitingSockets::Clock::time_point now{};
    const WaitingSockets::Clock::time_point start = now;
    WaitingSockets room([&now] { return now; });
    std::vector<SocketPair> sockets(std::size(steps));
    std::vector<std::uint64_t> ids;
    for (size_t step = 0; step < std::size(steps); ++step) {
        const Step& expected = steps[step];
        now = start + expected.at;
        const std::string address = expected.address;
        WaitingSockets::Entered entered;
        if (address.empty())
            entered.gaveWay = room.makeRoom();
        else
            entered = room.enter(address, sockets[step].waiting(), expected.roomFull);
        ids.push_back(entered.id);
        if (!address.empty()) {
            EXPECT_EQ(entered.id != 0, expected.admitted) << "step " << step;
        }
        ASSERT_EQ(entered.gaveWay.has_value(), expected.gaveWay.has_value()) << "step " << step;
        if (!expected.gaveWay)
            continue;
        const size_t gone = *expected.gaveWay;
        EXPECT_EQ(entered.gaveWay->address, steps[gone].address) << "step " << step;
        EXPECT_EQ(entered.gaveWay->waited, expected.at - steps[gone].at) << "step " << step;
        EXPECT_TRUE(sockets[gone].shutDown()) << "step " << step;
        EXPECT_FALSE(room.leave(ids[gone])) << "step " << step;
    }
    // Those still waiting were left alone: their first bytes end their wait.
    EXPECT_EQ(room.size(), 2u);
    for (size_t step : {9, 10}) {
        EXPECT_FALSE(sockets[step].shutDown()) << "step " << step;
        EXPECT_TRUE(room.leave(ids[step])) << "step " << step;
    }
    EXPECT_EQ(room.size(), 0u);
    EXPECT_FALSE(room.makeRoom());
}

// A connection whose first bytes came has left the room: however long ago it came in, it never
// gives way.
TEST(WaitingSocketsTest, ConnectionWhoseFirstBytesCameNeverGivesWay)
{
    WaitingSockets::Clock::time_point now{};
    WaitingSockets room([&now] { return now; });
    SocketPair spoke;
    SocketPair newcomer;
    const WaitingSockets::Entered first = room.enter("A", spoke.waiting(), false);
    EXPECT_TRUE(room.leave(first.id));
    now += 60s;
    const WaitingSockets::Entered refused = room.enter("B", newcomer.waiting(), true);
    EXPECT_EQ(refused.id, 0u);
    EXPECT_FALSE(refused.gaveWay);
    EXPECT_FALSE(spoke.shutDown());
}

}  // namespace
