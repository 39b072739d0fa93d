#include "core/AdmissionRoom.h"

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
TEST(AdmissionRoomTest, FullRoomMakesRoomByAgeThenForAnAddressHoldingFewer)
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
    AdmissionRoom::Clock::time_point now{};
    const AdmissionRoom::Clock::time_point start = now;
    AdmissionRoom room([&now] { return now; });
    std::vector<SocketPair> sockets(std::size(steps));
    std::vector<std::uint64_t> ids;
    for (size_t step = 0; step < std::size(steps); ++step) {
        const Step& expected = steps[step];
        now = start + expected.at;
        const std::string address = expected.address;
        AdmissionRoom::Entered entered;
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

// A connection whose request came has left the room: however long ago it came in, it never gives
// way.
TEST(AdmissionRoomTest, ConnectionWhoseRequestCameNeverGivesWay)
{
    AdmissionRoom::Clock::time_point now{};
    AdmissionRoom room([&now] { return now; });
    SocketPair spoke;
    SocketPair newcomer;
    const AdmissionRoom::Entered first = room.enter("A", spoke.waiting(), false);
    EXPECT_TRUE(room.leave(first.id));
    now += 60s;
    const AdmissionRoom::Entered refused = room.enter("B", newcomer.waiting(), true);
    EXPECT_EQ(refused.id, 0u);
    EXPECT_FALSE(refused.gaveWay);
    EXPECT_FALSE(spoke.shutDown());
}

// Steps of a full room (after the first entries) on a moved clock, by what the peers did. A request
// whose bytes keep coming is not chosen for its address's share; once no byte came for two
// seconds it gives way as a silent connection does after five. An address whose connections keep ending
// without a request (closed without a word, given way) gives way before others, and its newcomer
// is closed unless another's record is far worse; one or two such endings are no record.
TEST(AdmissionRoomTest, StalledRequestsAndAddressesWithTheWorstRecordGiveWay)
{
    enum class Does { Enters, SendsPart, EndsSilent };
    struct Step {
        std::chrono::milliseconds at;
        Does does;
        // Empty: room made for a client of another kind.
        const char* address;
        bool roomFull;
        bool admitted;
        // The earlier step whose connection gives way (or, for SendsPart, sends).
        std::optional<size_t> other;
    };
    const Step steps[] = {
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "T", false, true, {}},
        {0ms, Does::Enters, "T", false, true, {}},
        {100ms, Does::SendsPart, "T", false, true, 1},
        {100ms, Does::Enters, "F", false, true, {}},
        {100ms, Does::Enters, "G", false, true, {}},
        {100ms, Does::EndsSilent, "F", false, true, {}},
        {100ms, Does::EndsSilent, "F", false, true, {}},
        {100ms, Does::EndsSilent, "F", false, true, {}},
        {100ms, Does::EndsSilent, "G", false, true, {}},
        // F has ended three without a request: its newcomer is closed, while one from an address
        // without a record takes the place of F's, not of T's that holds most.
        {300ms, Does::Enters, "F", true, false, {}},
        {300ms, Does::Enters, "N", true, true, 4},
        // G's single ending is no record: T holds most, and of its two the silent one gives way,
        // not the one whose request is coming.
        {400ms, Does::Enters, "H", true, true, 2},
        // Two more endings make a record: G's gives way before anyone else's.
        {500ms, Does::EndsSilent, "G", false, true, {}},
        {500ms, Does::EndsSilent, "G", false, true, {}},
        {600ms, Does::Enters, "", true, true, 5},
        // Records alike (F's about four, H's three): a newcomer from either pushes out neither, one
        // from an address without a record pushes out the worst waiting.
        {700ms, Does::EndsSilent, "H", false, true, {}},
        {700ms, Does::EndsSilent, "H", false, true, {}},
        {700ms, Does::EndsSilent, "H", false, true, {}},
        {800ms, Does::Enters, "F", true, false, {}},
        {800ms, Does::Enters, "P", true, true, 12},
        // T's request, no byte of which came for two seconds, has stalled: it gives way to anyone.
        // A silent one does so once quiet for five seconds: S's, before those that came later.
        {2150ms, Does::Enters, "K", true, true, 1},
        {5050ms, Does::Enters, "K", true, true, 0},
    };
    AdmissionRoom::Clock::time_point now{};
    const AdmissionRoom::Clock::time_point start = now;
    AdmissionRoom room([&now] { return now; });
    std::vector<SocketPair> sockets(std::size(steps));
    std::vector<std::uint64_t> ids;
    for (size_t step = 0; step < std::size(steps); ++step) {
        const Step& expected = steps[step];
        now = start + expected.at;
        ids.push_back(0);
        if (expected.does == Does::SendsPart) {
            EXPECT_TRUE(room.progressed(ids[*expected.other])) << "step " << step;
            continue;
        }
        if (expected.does == Does::EndsSilent) {
            room.endedWithoutRequest(expected.address);
            continue;
        }
        const std::string address = expected.address;
        AdmissionRoom::Entered entered;
        if (address.empty())
            entered.gaveWay = room.makeRoom();
        else
            entered = room.enter(address, sockets[step].waiting(), expected.roomFull);
        ids.back() = entered.id;
        if (!address.empty()) {
            EXPECT_EQ(entered.id != 0, expected.admitted) << "step " << step;
        }
        ASSERT_EQ(entered.gaveWay.has_value(), expected.other.has_value()) << "step " << step;
        if (!expected.other)
            continue;
        const size_t gone = *expected.other;
        EXPECT_EQ(entered.gaveWay->address, steps[gone].address) << "step " << step;
        EXPECT_TRUE(sockets[gone].shutDown()) << "step " << step;
        EXPECT_FALSE(room.progressed(ids[gone])) << "step " << step;
        EXPECT_FALSE(room.leave(ids[gone])) << "step " << step;
    }
}

// A record fades over about a minute: the address's newcomers are let in again, and while a few
// connections that gave way are still open (not left by their holders) the room says so.
TEST(AdmissionRoomTest, RecordsFadeAndGivenWayConnectionsCountUntilLeft)
{
    AdmissionRoom::Clock::time_point now{};
    AdmissionRoom room([&now] { return now; });
    std::vector<SocketPair> sockets(2 + AdmissionRoom::unclosedAtMost);
    for (int ending = 0; ending < 3; ++ending)
        room.endedWithoutRequest("F");
    const AdmissionRoom::Entered site = room.enter("S", sockets[0].waiting(), false);
    EXPECT_EQ(room.enter("F", sockets[1].waiting(), true).id, 0u);
    EXPECT_TRUE(room.leave(site.id));
    now += 2min;
    const AdmissionRoom::Entered young = room.enter("S", sockets[0].waiting(), false);
    const AdmissionRoom::Entered faded = room.enter("F", sockets[1].waiting(), true);
    EXPECT_NE(faded.id, 0u);
    ASSERT_TRUE(faded.gaveWay);
    EXPECT_EQ(faded.gaveWay->address, "S");

    // S gave way; its holder has yet to leave it. Newcomers then make room by age, one after another.
    std::vector<std::uint64_t> unclosed{young.id};
    std::uint64_t last = faded.id;
    while (unclosed.size() < AdmissionRoom::unclosedAtMost) {
        EXPECT_FALSE(room.closing()) << unclosed.size();
        now += 6s;
        const AdmissionRoom::Entered entered = room.enter("N", sockets[unclosed.size() + 1].waiting(), true);
        ASSERT_TRUE(entered.gaveWay) << unclosed.size();
        unclosed.push_back(last);
        last = entered.id;
    }
    EXPECT_TRUE(room.closing());
    EXPECT_FALSE(room.leave(unclosed.front()));
    EXPECT_FALSE(room.closing());
}

// Two sites near the limit push each other's connections out for their shares before a flood has a
// record: the one that lost more has the worse record and its newcomers are closed, until one of its
// requests comes. Then it speaks, its record is gone and its newcomers come in again.
TEST(AdmissionRoomTest, AnAddressWhoseRequestCameLosesItsRecord)
{
    AdmissionRoom::Clock::time_point now{};
    AdmissionRoom room([&now] { return now; });
    std::vector<SocketPair> sockets(4);
    const AdmissionRoom::Entered first = room.enter("B", sockets[0].waiting(), false);
    const AdmissionRoom::Entered second = room.enter("B", sockets[1].waiting(), false);
    for (int ending = 0; ending < 3; ++ending)
        room.endedWithoutRequest("B");
    const AdmissionRoom::Entered other = room.enter("A", sockets[2].waiting(), true);
    ASSERT_TRUE(other.gaveWay);
    EXPECT_EQ(other.gaveWay->address, "B");
    EXPECT_EQ(room.enter("B", sockets[3].waiting(), true).id, 0u);

    now += 1500ms;
    EXPECT_FALSE(room.leave(first.id));
    ASSERT_TRUE(room.leave(second.id));
    room.spoke("B");
    const AdmissionRoom::Entered again = room.enter("B", sockets[3].waiting(), true);
    EXPECT_NE(again.id, 0u);
    ASSERT_TRUE(again.gaveWay);
    EXPECT_EQ(again.gaveWay->address, "A");
}

}  // namespace
