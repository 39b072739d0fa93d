#include "core/LargeDataSetPlaces.h"

#include "support/LogCapture.h"
#include "support/SocketPair.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One step of data sets that want places: one arrives from its address, tries to take a place at
// once, or leaves (gives back its place or stops waiting).
struct PlacesStep {
    enum Action { Arrive, Take, Leave } action;
    const char* name;
    // The address it arrives from; what a take should find.
    const char* address = "";
    bool taken = false;
};

struct PlacesCase {
    const char* what;
    std::vector<PlacesStep> steps;
};

// Names each data set by its address and its rank there: "x1", "x2".
PlacesStep placesArrive(const char* name)
{
    static const std::map<char, const char*> addresses{
        {'v', "192.0.2.5"}, {'w', "192.0.2.1"}, {'x', "192.0.2.2"}, {'y', "192.0.2.3"}, {'z', "192.0.2.4"}};
    return {PlacesStep::Arrive, name, addresses.at(name[0])};
}

PlacesStep placesTake(const char* name, bool taken)
{
    return {PlacesStep::Take, name, "", taken};
}

PlacesStep placesLeave(const char* name)
{
    return {PlacesStep::Leave, name};
}

}  // namespace

// Four places. Waiting data sets of one address take them in the order they came; while several
// addresses wait, a place goes to the address holding fewest, and of those to the one that took a
// place longest ago, so a newcomer from another address waits for one place given back, however
// many data sets of a few busy addresses came before it; a place nobody else wants goes to an
// address that holds many.
TEST(LargeDataSetPlacesTest, PlacesGoInTheOrderDataSetsCameWithinTheAddressesShares)
{
    const PlacesCase cases[] = {
        {"in order", {placesArrive("w1"),      placesTake("w1", true),  placesArrive("x1"), placesTake("x1", true),
                      placesArrive("y1"),      placesTake("y1", true),  placesArrive("z1"), placesTake("z1", true),
                      placesArrive("w2"),      placesArrive("x2"),      placesArrive("y2"), placesTake("y2", false),
                      placesTake("x2", false), placesTake("w2", false), placesLeave("w1"),  placesTake("y2", false),
                      placesTake("x2", false), placesTake("w2", true),  placesLeave("x1"),  placesTake("y2", false),
                      placesTake("x2", true)}},
        {"one address past its share",
         {placesArrive("x1"), placesTake("x1", true), placesArrive("x2"), placesTake("x2", true), placesArrive("x3"),
          placesTake("x3", true), placesArrive("x4"), placesTake("x4", true), placesArrive("x5"), placesArrive("y1"),
          placesTake("x5", false), placesTake("y1", false), placesLeave("x1"), placesTake("x5", false),
          placesTake("y1", true), placesLeave("x2"), placesTake("x5", true)}},
        {"two busy addresses",
         {placesArrive("x1"), placesTake("x1", true),  placesArrive("x2"),      placesTake("x2", true),
          placesArrive("z1"), placesTake("z1", true),  placesArrive("z2"),      placesTake("z2", true),
          placesArrive("x3"), placesArrive("z3"),      placesArrive("x4"),      placesArrive("y1"),
          placesLeave("z1"),  placesTake("x3", false), placesTake("z3", false), placesTake("y1", true),
          placesLeave("x1"),  placesTake("x4", false), placesTake("z3", false), placesTake("x3", true)}},
        {"four busy addresses and a newcomer",
         {placesArrive("w1"),      placesTake("w1", true),  placesArrive("x1"),     placesTake("x1", true),
          placesArrive("y1"),      placesTake("y1", true),  placesArrive("z1"),     placesTake("z1", true),
          placesArrive("w2"),      placesArrive("x2"),      placesArrive("y2"),     placesArrive("z2"),
          placesArrive("w3"),      placesArrive("x3"),      placesArrive("v1"),     placesLeave("w1"),
          placesTake("w2", false), placesTake("x2", false), placesTake("v1", true), placesLeave("x1"),
          placesTake("x2", false), placesTake("w2", true),  placesLeave("y1"),      placesTake("w3", false),
          placesTake("y2", false), placesTake("x2", true)}},
    };
    for (const PlacesCase& each : cases) {
        SCOPED_TRACE(each.what);
        LargeDataSetPlaces places(4);
        SocketPair socket;
        std::map<std::string, std::uint64_t> ids;
        for (const PlacesStep& step : each.steps) {
            SCOPED_TRACE(step.name);
            switch (step.action) {
            case PlacesStep::Arrive:
                ids[step.name] = places.arrive(step.address, socket.waiting(), step.name);
                break;
            case PlacesStep::Take:
                EXPECT_EQ(places.take(ids.at(step.name), 0ms), step.taken);
                break;
            case PlacesStep::Leave:
                places.leave(ids.at(step.name));
                break;
            }
        }
    }
}

// One place, held by a data set whose message moves as the case says, then wanted by another.
// Each byte either way earns the holder 1/65536 s, never more than 7.5 s beyond now; behind that
// pace it gives its place up to the one waiting (its socket shut down), but only while its peer is
// the delay: while the server's bytes wait for the peer to read them, or in the peer's turn while
// none of its bytes wait unread. While the server handles and answers, the holder owes nothing.
TEST(LargeDataSetPlacesTest, AHolderBehindARealPeersPaceGivesItsPlaceUpToOneWaiting)
{
    using Turn = LargeDataSetPlaces::Turn;
    struct Pace {
        std::chrono::milliseconds after;
        std::size_t bytes;
        Turn turn;
    };
    struct PaceCase {
        const char* what;
        std::vector<Pace> paces;
        // Bytes waiting for the server to read them, and for the peer to read them.
        int unread;
        int unsent;
        // How long after that the other comes.
        std::chrono::milliseconds then;
        bool givesUp;
    };
    constexpr std::size_t atPace = 5 * 64 * 1024;
    const PaceCase cases[] = {
        {"silent for 7 s", {}, 0, 0, 7000ms, false},
        {"silent for 8 s", {}, 0, 0, 8000ms, true},
        {"320 KiB every 5 s for 30 s", std::vector<Pace>(6, {5000ms, atPace, Turn::Peer}), 0, 0, 0ms, false},
        {"160 KiB every 5 s for 30 s", std::vector<Pace>(6, {5000ms, atPace / 2, Turn::Peer}), 0, 0, 0ms, true},
        {"20 bytes a second for 10 s", std::vector<Pace>(10, {1000ms, 20, Turn::Peer}), 0, 0, 0ms, true},
        {"a burst of 1 MB, then silent for 8 s", {{0ms, 1000000, Turn::Peer}}, 0, 0, 8000ms, true},
        {"silent for 8 s, its bytes unread", {}, 10, 0, 8000ms, false},
        {"whole, handled for 60 s", {{0ms, 10, Turn::Server}}, 0, 0, 60000ms, false},
        {"its answer unread by its peer for 8 s", {{0ms, 10, Turn::Server}}, 0, 1000, 8000ms, true},
        {"handled for 60 s, then its answer unread for 1 s",
         {{0ms, 10, Turn::Server}, {60000ms, 1000, Turn::Server}},
         0,
         1000,
         1000ms,
         false},
        {"handled, then awaiting its peer's answer for 8 s",
         {{0ms, 10, Turn::Server}, {0ms, 100, Turn::Peer}},
         0,
         0,
         8000ms,
         true},
    };
    for (const PaceCase& each : cases) {
        SCOPED_TRACE(each.what);
        LargeDataSetPlaces::Clock::time_point now{};
        LargeDataSetPlaces places(1, [&now] { return now; });
        SocketPair holderSocket;
        SocketPair waiterSocket;
        const std::uint64_t holder = places.arrive("192.0.2.1", holderSocket.waiting(), "holder");
        ASSERT_TRUE(places.take(holder, 0ms));
        for (const Pace& pace : each.paces) {
            now += pace.after;
            EXPECT_TRUE(places.moved(holder, pace.bytes, pace.turn));
        }
        if (each.unread > 0) {
            ASSERT_TRUE(holderSocket.sendToWaiting(each.unread));
        }
        if (each.unsent > 0) {
            ASSERT_TRUE(holderSocket.sendFromWaiting(each.unsent));
        }
        now += each.then;

        const std::uint64_t waiter = places.arrive("192.0.2.2", waiterSocket.waiting(), "waiter");
        EXPECT_EQ(places.take(waiter, 0ms), each.givesUp);
        EXPECT_EQ(holderSocket.shutDown(), each.givesUp);
        EXPECT_EQ(places.moved(holder, 1, Turn::Peer), !each.givesUp);
        EXPECT_EQ(places.held(), 1U);
    }
}

// A data set that waits long for a place (as a stored object's parse does) gives up a holder as
// soon as it falls behind, not once something else wakes the wait, and the give-up writes its
// line.
TEST(LargeDataSetPlacesTest, ALongWaitGivesAHolderUpAsSoonAsItFallsBehind)
{
    constexpr auto longWait = 60s;
    LogCapture log(QStringLiteral("WARN"));
    std::atomic<std::int64_t> nowMs{0};
    LargeDataSetPlaces places(1, [&nowMs] { return LargeDataSetPlaces::Clock::time_point{} + 1ms * nowMs.load(); });
    SocketPair holderSocket;
    const std::uint64_t holder = places.arrive("192.0.2.1", holderSocket.waiting(), "holder");
    ASSERT_TRUE(places.take(holder, 0ms));
    const std::uint64_t waiter = places.arrive("192.0.2.2", -1, "waiter");
    std::thread fallBehind([&nowMs] {
        std::this_thread::sleep_for(200ms);
        nowMs = 8000;
    });
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(places.take(waiter, longWait));
    // Far beyond what a starved machine takes to wake it, well short of the wait.
    EXPECT_LT(waited.elapsed(), std::chrono::milliseconds(longWait).count() / 2);
    fallBehind.join();
    EXPECT_TRUE(holderSocket.shutDown());
    EXPECT_TRUE(log.waitFor(QStringLiteral("DICOM peer holder: association aborted: it held a place of large data "
                                           "sets while sending slower than 65536 bytes a second")));
}

// A data set waiting for a place takes the one given back meanwhile, from another thread, as soon
// as it is.
TEST(LargeDataSetPlacesTest, AWaitingDataSetTakesThePlaceAsSoonAsItIsGivenBack)
{
    constexpr auto longWait = 60s;
    LargeDataSetPlaces places(1);
    SocketPair socket;
    const std::uint64_t holder = places.arrive("192.0.2.1", socket.waiting(), "holder");
    ASSERT_TRUE(places.take(holder, 0ms));
    const std::uint64_t waiter = places.arrive("192.0.2.2", socket.waiting(), "waiter");
    std::thread giveBack([&places, holder] {
        std::this_thread::sleep_for(200ms);
        places.leave(holder);
    });
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(places.take(waiter, longWait));
    // Far beyond what a starved machine takes to wake it, well short of the wait.
    EXPECT_LT(waited.elapsed(), std::chrono::milliseconds(longWait).count() / 2);
    giveBack.join();
}
