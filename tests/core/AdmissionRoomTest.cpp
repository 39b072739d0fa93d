#include "core/AdmissionRoom.h"

#include "support/SocketPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Leaving = AdmissionRoom::Leaving;

// Gives the address a record: `connections` of its connections come in, hold their place a second
// without a request and end.
void holdWithoutRequest(AdmissionRoom& room, AdmissionRoom::Clock::time_point& now, const char* address,
                        int connections)
{
    std::vector<SocketPair> sockets(static_cast<size_t>(connections));
    std::vector<std::uint64_t> ids;
    for (const SocketPair& socket : sockets)
        ids.push_back(room.enter(address, socket.waiting(), false).id);
    now += 1s;
    for (const std::uint64_t id : ids)
        room.leave(id, Leaving::WithoutRequest);
}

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
        // None silent that long; C's connection before held its whole allowance without a
        // request, which is a record: C's goes, not the longest waiting of those holding most.
        {6000ms, "", true, true, 9},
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
        EXPECT_FALSE(room.leave(ids[gone], Leaving::RequestCame)) << "step " << step;
    }
    // Those still waiting were left alone: their first bytes end their wait.
    EXPECT_EQ(room.size(), 2u);
    for (size_t step : {8, 10}) {
        EXPECT_FALSE(sockets[step].shutDown()) << "step " << step;
        EXPECT_TRUE(room.leave(ids[step], Leaving::RequestCame)) << "step " << step;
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
    EXPECT_TRUE(room.leave(first.id, Leaving::RequestCame));
    now += 60s;
    const AdmissionRoom::Entered refused = room.enter("B", newcomer.waiting(), true);
    EXPECT_EQ(refused.id, 0u);
    EXPECT_FALSE(refused.gaveWay);
    EXPECT_FALSE(spoke.shutDown());
}

// What a step of a room on a moved clock does.
enum class Does { Enters, Sends, LeavesWithoutRequest, LeavesWithRequest, IsAnswered };

struct Step {
    std::chrono::milliseconds at;
    Does does;
    // Empty: room made for a client of another kind.
    const char* address;
    bool roomFull;
    bool admitted;
    // The earlier step whose connection gives way (Enters), or sends or leaves.
    std::optional<size_t> other;
    // Of its request so far, and in all as its head announces it (Sends).
    std::size_t received = 0;
    std::size_t announced = 0;
};

// Plays the steps on a room whose clock they move, each checked as it comes.
template <size_t Count>
void play(const Step (&steps)[Count])
{
    AdmissionRoom::Clock::time_point now{};
    const AdmissionRoom::Clock::time_point start = now;
    AdmissionRoom room([&now] { return now; });
    std::vector<SocketPair> sockets(Count);
    std::vector<std::uint64_t> ids;
    for (size_t step = 0; step < Count; ++step) {
        const Step& expected = steps[step];
        now = start + expected.at;
        ids.push_back(0);
        switch (expected.does) {
        case Does::Sends:
            EXPECT_EQ(room.progressed(ids[*expected.other], expected.received, expected.announced), expected.admitted)
                << "step " << step;
            continue;
        case Does::LeavesWithoutRequest:
        case Does::LeavesWithRequest:
            EXPECT_EQ(
                room.leave(ids[*expected.other],
                           expected.does == Does::LeavesWithRequest ? Leaving::RequestCame : Leaving::WithoutRequest),
                expected.admitted)
                << "step " << step;
            continue;
        case Does::IsAnswered:
            room.spoke(expected.address);
            continue;
        case Does::Enters:
            break;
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
        EXPECT_EQ(entered.gaveWay->waited, expected.at - steps[gone].at) << "step " << step;
        EXPECT_TRUE(sockets[gone].shutDown()) << "step " << step;
        EXPECT_FALSE(room.progressed(ids[gone], 1)) << "step " << step;
        EXPECT_FALSE(room.leave(ids[gone], Leaving::RequestCame)) << "step " << step;
    }
}

// A begun request keeps its place from its connect for a silent connection's five seconds and
// longer while its bytes come at 20 a second: a slow link whose segments of a hundred bytes come
// 2.5 s apart comes whole within it, a trickle of a byte every 0.9 s gives way as a silent
// connection does, before the slow link though its last byte came later. Of an address's
// connections, one whose bytes keep that pace goes after one stalled at ten bytes.
TEST(AdmissionRoomTest, ARequestKeepsItsPlaceWhileItsBytesComeAtASlowLinksPace)
{
    const Step steps[] = {
        {0ms, Does::Enters, "S", false, true, {}},
        // A slow link and a stalled request from one address, a trickle from another.
        {0ms, Does::Enters, "M", false, true, {}},
        {0ms, Does::Enters, "M", false, true, {}},
        {0ms, Does::Enters, "R", false, true, {}},
        {100ms, Does::Sends, "M", false, true, 1, 100},
        {100ms, Does::Sends, "M", false, true, 2, 10},
        {100ms, Does::Sends, "R", false, true, 3, 1},
        {1000ms, Does::Sends, "R", false, true, 3, 2},
        // M holds most: of its two, the stalled one gives way, not the slow link.
        {1000ms, Does::Enters, "N", true, true, 2},
        {1900ms, Does::Sends, "R", false, true, 3, 3},
        {2600ms, Does::Sends, "M", false, true, 1, 200},
        {2800ms, Does::Sends, "R", false, true, 3, 4},
        {3700ms, Does::Sends, "R", false, true, 3, 5},
        {4600ms, Does::Sends, "R", false, true, 3, 6},
        // Past their allowance (S's five seconds, the trickle's 5.3): the one that came first goes
        // first, then the trickle, its last byte 0.8 s ago.
        {5400ms, Does::Enters, "K", true, true, 0},
        {5400ms, Does::Enters, "K", true, true, 3},
        // Nobody else is past theirs, and K holds most already: none gives way.
        {5400ms, Does::Enters, "K", true, false, {}},
        // The slow link's last segment: it never gave way.
        {5100ms + 1000ms, Does::LeavesWithRequest, "M", false, true, 1},
    };
    play(steps);
}

// Bytes sent at once buy no place beyond a slow link's next segment and its margin: a burst then a
// stall, and a burst then a byte every 2 s, give way to anyone 7.5 s after their burst, as silent
// connections do after five, while a slow link whose segments come 2.5 s apart keeps its place.
TEST(AdmissionRoomTest, BytesSentEarlierBuyNoPlace)
{
    const Step steps[] = {
        {0ms, Does::Enters, "B", false, true, {}},
        {0ms, Does::Enters, "T", false, true, {}},
        {0ms, Does::Enters, "L", false, true, {}},
        {100ms, Does::Sends, "B", false, true, 0, 640},
        {100ms, Does::Sends, "T", false, true, 1, 600},
        {100ms, Does::Sends, "L", false, true, 2, 54},
        {2100ms, Does::Sends, "T", false, true, 1, 601},
        {2600ms, Does::Sends, "L", false, true, 2, 108},
        {4100ms, Does::Sends, "T", false, true, 1, 602},
        {5100ms, Does::Sends, "L", false, true, 2, 162},
        {6100ms, Does::Sends, "T", false, true, 1, 603},
        // The slow link is not past its time: its last segment earned it until 12.6 s.
        {7800ms, Does::Enters, "X", true, true, 0},
        {7800ms, Does::Enters, "X", true, true, 1},
        {7800ms, Does::Enters, "X", true, false, {}},
        {7600ms + 2500ms, Does::LeavesWithRequest, "L", false, true, 2},
    };
    play(steps);
}

// A slow link whose segments of a hundred bytes come five seconds apart, each a moment late, keeps
// its place: the silent connection beside it, and a newcomer that said nothing since, give way
// instead.
TEST(AdmissionRoomTest, SegmentsFiveSecondsApartKeepTheirPlace)
{
    const Step steps[] = {
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "A", false, true, {}},
        {0ms, Does::Sends, "S", false, true, 0, 107, 320},
        {5050ms, Does::Enters, "N", true, true, 1},
        {5100ms, Does::Sends, "S", false, true, 0, 214, 320},
        {10150ms, Does::Enters, "N", true, true, 3},
        {10200ms, Does::LeavesWithRequest, "S", false, true, 0},
    };
    play(steps);
}

// A pace is no claim to many places: for a newcomer from an address holding none, or fewer, the
// address holding most gives way, its longest waiting connection first, though every request of it
// comes at a slow link's pace; and once its connections have held places without a request, its
// record goes first, pace or not. Requests announcing 60,000 bytes would take far longer than any
// request's time at that pace: they are not coming, and those that gave way count.
TEST(AdmissionRoomTest, APacedFloodGivesWayToAnAddressHoldingFewer)
{
    const Step steps[] = {
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "G", false, true, {}},
        {0ms, Does::Enters, "G", false, true, {}},
        {0ms, Does::Enters, "A", false, true, {}},
        {100ms, Does::Sends, "F", false, true, 0, 100, 60000},
        {100ms, Does::Sends, "F", false, true, 1, 100, 60000},
        {100ms, Does::Sends, "F", false, true, 2, 100, 60000},
        {100ms, Does::Sends, "G", false, true, 3, 100, 60000},
        {100ms, Does::Sends, "G", false, true, 4, 100, 60000},
        {4000ms, Does::Sends, "F", false, true, 0, 200, 60000},
        {4000ms, Does::Sends, "F", false, true, 1, 200, 60000},
        {4000ms, Does::Sends, "F", false, true, 2, 200, 60000},
        {4000ms, Does::Sends, "G", false, true, 3, 200, 60000},
        {4000ms, Does::Sends, "G", false, true, 4, 200, 60000},
        // By share: F holds most.
        {4500ms, Does::Enters, "N", true, true, 0},
        // F's connection held its place 4.5 s without a request: a record. A's newcomer (A holds
        // one) takes the place of F's next.
        {4500ms, Does::Enters, "A", true, true, 1},
        // G holds more than F now: F's record still goes first.
        {4500ms, Does::Enters, "G", true, true, 2},
        // No record left among those waiting, and none holds more than G.
        {4500ms, Does::Enters, "G", true, false, {}},
    };
    play(steps);
}

// A site over a slow link beyond its share gives way to a flood's newcomers down to the share of
// the flood's addresses, and earns nothing from it while it holds well beyond: its requests were
// coming. The flood's
// connections hold places until 4.4 s and end without a request, and the flood has a request
// answered every moment: the first answer clears its record, those after it within a minute
// clear nothing. So the site's newcomers come in in the flood's place, and the flood's are closed.
TEST(AdmissionRoomTest, ASiteWhoseRequestsWereComingEarnsNothingAndAFloodCannotWashItsRecord)
{
    const Step steps[] = {
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "G", false, true, {}},
        {0ms, Does::Enters, "G", false, true, {}},
        {0ms, Does::Enters, "G", false, true, {}},
        {0ms, Does::Enters, "H", false, true, {}},
        {0ms, Does::Enters, "H", false, true, {}},
        {0ms, Does::Enters, "H", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {0ms, Does::Enters, "S", false, true, {}},
        {100ms, Does::Sends, "S", false, true, 9, 107, 400},
        {100ms, Does::Sends, "S", false, true, 10, 107, 400},
        {100ms, Does::Sends, "S", false, true, 11, 107, 400},
        {100ms, Does::Sends, "S", false, true, 12, 107, 400},
        {100ms, Does::Sends, "S", false, true, 13, 107, 400},
        {100ms, Does::Sends, "S", false, true, 14, 107, 400},
        {100ms, Does::Sends, "S", false, true, 15, 107, 400},
        {100ms, Does::Sends, "S", false, true, 16, 107, 400},
        // The flood's newcomers: S holds most, and gives way down to what each flood address holds.
        {1000ms, Does::Enters, "F", true, true, 9},
        {1000ms, Does::Enters, "G", true, true, 10},
        {1000ms, Does::Enters, "H", true, true, 11},
        {2600ms, Does::Sends, "S", false, true, 12, 214, 400},
        {2600ms, Does::Sends, "S", false, true, 13, 214, 400},
        {2600ms, Does::Sends, "S", false, true, 14, 214, 400},
        {2600ms, Does::Sends, "S", false, true, 15, 214, 400},
        {2600ms, Does::Sends, "S", false, true, 16, 214, 400},
        {4400ms, Does::LeavesWithoutRequest, "F", false, true, 0},
        {4400ms, Does::LeavesWithoutRequest, "F", false, true, 1},
        {4400ms, Does::LeavesWithoutRequest, "F", false, true, 2},
        {4400ms, Does::LeavesWithoutRequest, "G", false, true, 3},
        {4400ms, Does::LeavesWithoutRequest, "G", false, true, 4},
        {4400ms, Does::LeavesWithoutRequest, "G", false, true, 5},
        {4400ms, Does::LeavesWithoutRequest, "H", false, true, 6},
        {4400ms, Does::LeavesWithoutRequest, "H", false, true, 7},
        {4400ms, Does::LeavesWithoutRequest, "H", false, true, 8},
        {4400ms, Does::IsAnswered, "F", false, true, {}},
        {4400ms, Does::IsAnswered, "G", false, true, {}},
        {4400ms, Does::IsAnswered, "H", false, true, {}},
        // Reopened, in the places they freed.
        {4400ms, Does::Enters, "F", false, true, {}},
        {4400ms, Does::Enters, "F", false, true, {}},
        {4400ms, Does::Enters, "G", false, true, {}},
        {4400ms, Does::Enters, "G", false, true, {}},
        {4400ms, Does::Enters, "H", false, true, {}},
        {4400ms, Does::Enters, "H", false, true, {}},
        {5100ms, Does::Sends, "S", false, true, 12, 321, 400},
        {5100ms, Does::Sends, "S", false, true, 13, 321, 400},
        {5100ms, Does::Sends, "S", false, true, 14, 321, 400},
        {5100ms, Does::Sends, "S", false, true, 15, 321, 400},
        {5100ms, Does::Sends, "S", false, true, 16, 321, 400},
        {5400ms, Does::LeavesWithoutRequest, "F", false, true, 25},
        {5400ms, Does::LeavesWithoutRequest, "G", false, true, 26},
        {5400ms, Does::LeavesWithoutRequest, "H", false, true, 27},
        {5500ms, Does::IsAnswered, "F", false, true, {}},
        {5500ms, Does::IsAnswered, "G", false, true, {}},
        {5500ms, Does::IsAnswered, "H", false, true, {}},
        {5500ms, Does::Enters, "S", true, true, 45},
        {5500ms, Does::Enters, "S", true, true, 46},
        {5500ms, Does::Enters, "F", true, false, {}},
    };
    play(steps);
}

// Where two addresses trade places at the edge of their shares, a request on its way that gives way
// counts as any other: A's, given way twice 1.5 s after their connects for newcomers of addresses
// holding one fewer, make a record, and A's newcomer is closed.
TEST(AdmissionRoomTest, ARequestOnItsWayTradedAtTheEdgeOfTheSharesCounts)
{
    const Step steps[] = {
        {0ms, Does::Enters, "A", false, true, {}},
        {0ms, Does::Enters, "A", false, true, {}},
        {0ms, Does::Enters, "A", false, true, {}},
        {0ms, Does::Enters, "A", false, true, {}},
        {0ms, Does::Enters, "B", false, true, {}},
        {0ms, Does::Enters, "B", false, true, {}},
        {0ms, Does::Enters, "C", false, true, {}},
        {0ms, Does::Enters, "C", false, true, {}},
        // A's requests are on their way.
        {100ms, Does::Sends, "A", false, true, 0, 107, 400},
        {100ms, Does::Sends, "A", false, true, 1, 107, 400},
        {100ms, Does::Sends, "A", false, true, 2, 107, 400},
        {100ms, Does::Sends, "A", false, true, 3, 107, 400},
        // A holds 4 to B's 2, then 3 to C's 2 (and B's 3).
        {1500ms, Does::Enters, "B", true, true, 0},
        {1500ms, Does::Enters, "C", true, true, 1},
        {1500ms, Does::Enters, "A", true, false, {}},
    };
    play(steps);
}

// A newcomer whose address has a record comes in only in the place of one whose record is more than
// twice as bad: W's 30 place-seconds give way to N's 5, not to M's 20.
TEST(AdmissionRoomTest, ARecordGivesWayToANewcomerWithLessThanHalfOfIt)
{
    const Step steps[] = {
        {0ms, Does::Enters, "W", false, true, {}},
        {0ms, Does::Enters, "W", false, true, {}},
        {0ms, Does::Enters, "W", false, true, {}},
        {0ms, Does::Enters, "M", false, true, {}},
        {0ms, Does::Enters, "M", false, true, {}},
        {5000ms, Does::Enters, "N", false, true, {}},
        {10000ms, Does::LeavesWithoutRequest, "W", false, true, 0},
        {10000ms, Does::LeavesWithoutRequest, "W", false, true, 1},
        {10000ms, Does::LeavesWithoutRequest, "W", false, true, 2},
        {10000ms, Does::LeavesWithoutRequest, "M", false, true, 3},
        {10000ms, Does::LeavesWithoutRequest, "M", false, true, 4},
        {10000ms, Does::LeavesWithoutRequest, "N", false, true, 5},
        {10000ms, Does::Enters, "W", false, true, {}},
        {10000ms, Does::Enters, "W", false, true, {}},
        {10000ms, Does::Enters, "O", false, true, {}},
        {10000ms, Does::Enters, "N", true, true, 12},
        {10000ms, Does::Enters, "M", true, false, {}},
    };
    play(steps);
}

// An address's record weighs the place-time its connections held without a request: a TCP check
// that connects and closes at once, or a request that ends halfway at once, builds none; three
// connections held 3.5 s each do, and the address's waiting one gives way before others, its
// newcomers closed. A request that came whole clears nothing until the port's service answered one
// from the address. An answer to an address whose record counts for nothing yet (H's 1.9 s) spends
// no clearing on it: the record H's connection earns later is cleared by the next answer, within
// the minute.
TEST(AdmissionRoomTest, RecordsWeighThePlaceHeldWithoutARequestAndAnAnswerClearsThem)
{
    const Step steps[] = {
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "F", false, true, {}},
        {0ms, Does::Enters, "O", false, true, {}},
        {0ms, Does::Enters, "O", false, true, {}},
        {3500ms, Does::LeavesWithoutRequest, "F", false, true, 1},
        {3500ms, Does::LeavesWithoutRequest, "F", false, true, 2},
        {3500ms, Does::LeavesWithoutRequest, "F", false, true, 3},
        // Three checks.
        {3500ms, Does::Enters, "H", false, true, {}},
        {3500ms, Does::LeavesWithoutRequest, "H", false, true, 9},
        {3500ms, Does::Enters, "H", false, true, {}},
        {3500ms, Does::LeavesWithoutRequest, "H", false, true, 11},
        {3500ms, Does::Enters, "H", false, true, {}},
        {3500ms, Does::LeavesWithoutRequest, "H", false, true, 13},
        // Ten bytes of a request, then the end.
        {3500ms, Does::Enters, "G", false, true, {}},
        {3500ms, Does::Sends, "G", false, true, 15, 10},
        {3500ms, Does::LeavesWithoutRequest, "G", false, true, 15},
        // F's record goes first, though O holds as many.
        {3600ms, Does::Enters, "H", true, true, 0},
        {3600ms, Does::Enters, "F", true, false, {}},
        {3700ms, Does::Enters, "G", true, true, 4},
        // A head that came whole, for the reader to refuse: F's record stays.
        {3800ms, Does::Enters, "F", false, true, {}},
        {3800ms, Does::LeavesWithRequest, "F", false, true, 21},
        {3800ms, Does::Enters, "F", true, false, {}},
        {3800ms, Does::IsAnswered, "F", false, true, {}},
        {3800ms, Does::Enters, "F", true, true, 5},
        // H's connection held its place 1.9 s: a record that counts for nothing, which the answer
        // leaves alone.
        {5500ms, Does::LeavesWithoutRequest, "H", false, true, 18},
        {5500ms, Does::IsAnswered, "H", false, true, {}},
        {5500ms, Does::Enters, "H", false, true, {}},
        // Three seconds more make one that counts, and H's newcomer is closed until an answer.
        {8500ms, Does::LeavesWithoutRequest, "H", false, true, 28},
        {8500ms, Does::Enters, "H", true, false, {}},
        {8500ms, Does::IsAnswered, "H", false, true, {}},
        // Of G's and F's, holding one each, G's waited longest.
        {8500ms, Does::Enters, "H", true, true, 20},
    };
    play(steps);
}

// A connection pushed out counts at least a second against its address, however young: a flood
// that reconnects at once and is pushed out for its share after moments earns its record, and its
// last connection goes before the longest waiting of those holding as many.
TEST(AdmissionRoomTest, ConnectionsPushedOutAfterMomentsEarnTheirAddressARecord)
{
    const Step steps[] = {
        {0ms, Does::Enters, "Q", false, true, {}}, {0ms, Does::Enters, "P", false, true, {}},
        {0ms, Does::Enters, "P", false, true, {}}, {0ms, Does::Enters, "P", false, true, {}},
        {0ms, Does::Enters, "P", false, true, {}}, {100ms, Does::Enters, "N", true, true, 1},
        {200ms, Does::Enters, "O", true, true, 2}, {300ms, Does::Enters, "R", true, true, 3},
        {400ms, Does::Enters, "M", true, true, 4},
    };
    play(steps);
}

// A record fades over about a minute: the address's newcomers are let in again, and while a few
// connections that gave way are still open (not left by their holders) the room says so.
TEST(AdmissionRoomTest, RecordsFadeAndGivenWayConnectionsCountUntilLeft)
{
    AdmissionRoom::Clock::time_point now{};
    AdmissionRoom room([&now] { return now; });
    std::vector<SocketPair> sockets(2 + AdmissionRoom::unclosedAtMost);
    holdWithoutRequest(room, now, "F", 11);
    const AdmissionRoom::Entered site = room.enter("S", sockets[0].waiting(), false);
    EXPECT_EQ(room.enter("F", sockets[1].waiting(), true).id, 0u);
    EXPECT_TRUE(room.leave(site.id, Leaving::RequestCame));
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
    EXPECT_FALSE(room.leave(unclosed.front(), Leaving::RequestCame));
    EXPECT_FALSE(room.closing());
}

// An answer clears an address's record once a minute at most, and the room keeps the time of that
// clearing for the minute though a flood from as many addresses as it keeps records of (8,192)
// fills its table meanwhile: S's record, cleared and so faded to nothing, is not dropped with the
// faded ones. So when S's connections earn it a record again within the minute, an answer clears
// nothing and S's newcomer is closed: the flood cannot push S's clearing out and have it spent anew.
TEST(AdmissionRoomTest, ARecordClearedWithinTheMinuteOutlivesAFullRecordsTable)
{
    AdmissionRoom::Clock::time_point now{};
    AdmissionRoom room([&now] { return now; });
    holdWithoutRequest(room, now, "S", 3);
    room.spoke("S");

    // Each of the flood's connections holds its place a second. The room never shuts their socket
    // here: none gives way.
    const SocketPair flooding;
    std::vector<std::uint64_t> flood;
    for (int address = 0; address < 8192; ++address)
        flood.push_back(room.enter("F" + std::to_string(address), flooding.waiting(), false).id);
    now += 1s;
    for (const std::uint64_t id : flood)
        room.leave(id, Leaving::WithoutRequest);

    // The flood's records fade to what the room drops (a second fades below half in 42 s); S's was
    // cleared 47 s before the answer below.
    now += 45s;
    holdWithoutRequest(room, now, "S", 3);
    room.spoke("S");
    SocketPair waiting;
    SocketPair newcomer;
    room.enter("W", waiting.waiting(), false);
    const AdmissionRoom::Entered closed = room.enter("S", newcomer.waiting(), true);
    EXPECT_EQ(closed.id, 0u);
    EXPECT_FALSE(closed.gaveWay);
    EXPECT_FALSE(waiting.shutDown());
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
    holdWithoutRequest(room, now, "B", 11);
    const AdmissionRoom::Entered other = room.enter("A", sockets[2].waiting(), true);
    ASSERT_TRUE(other.gaveWay);
    EXPECT_EQ(other.gaveWay->address, "B");
    EXPECT_EQ(room.enter("B", sockets[3].waiting(), true).id, 0u);

    now += 1500ms;
    EXPECT_FALSE(room.leave(first.id, Leaving::RequestCame));
    ASSERT_TRUE(room.leave(second.id, Leaving::RequestCame));
    room.spoke("B");
    const AdmissionRoom::Entered again = room.enter("B", sockets[3].waiting(), true);
    EXPECT_NE(again.id, 0u);
    ASSERT_TRUE(again.gaveWay);
    EXPECT_EQ(again.gaveWay->address, "A");
}

}  // namespace

// An ended association waiting for its peer's close goes first, before any connection still
// waiting for its request, even one past its allowance, and to anyone; oldest first. It costs its
// address nothing, and once left it is never chosen again.
TEST(AdmissionRoomTest, EndedAssociationsGoFirstAndCostNothing)
{
    AdmissionRoom::Clock::time_point now{};
    AdmissionRoom room([&now] { return now; });
    SocketPair overdue;
    SocketPair firstEnded;
    SocketPair secondEnded;
    const std::uint64_t waiting = room.enter("A", overdue.waiting(), false, "store").id;
    const std::uint64_t first = room.linger(firstEnded.waiting());
    const std::uint64_t second = room.linger(secondEnded.waiting());
    now += AdmissionRoom::longSilence + 1s;

    const std::optional<AdmissionRoom::GaveWay> gone = room.makeRoom("A");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->ended);
    EXPECT_TRUE(firstEnded.shutDown());
    EXPECT_FALSE(secondEnded.shutDown());
    EXPECT_FALSE(overdue.shutDown());
    EXPECT_FALSE(room.leave(first, Leaving::Closed));
    // Left by its holder before the room needed it: nothing is shut.
    EXPECT_TRUE(room.leave(second, Leaving::Closed));

    const std::optional<AdmissionRoom::GaveWay> next = room.enter("A", -1, true).gaveWay;
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->ended);
    EXPECT_EQ(next->holder, "store");
    EXPECT_TRUE(overdue.shutDown());
    EXPECT_FALSE(secondEnded.shutDown());
    EXPECT_FALSE(room.leave(waiting, Leaving::Closed));
}
