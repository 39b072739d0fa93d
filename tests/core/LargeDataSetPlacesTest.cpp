#include "core/LargeDataSetPlaces.h"

#include "support/SocketPair.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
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
        {'w', "192.0.2.1"}, {'x', "192.0.2.2"}, {'y', "192.0.2.3"}, {'z', "192.0.2.4"}};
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

// Four places. Waiting data sets take them in the order they came; while others wait, an address
// holding its share (the places divided by the addresses holding or waiting) waits for them, so a
// newcomer from another address waits for one place given back, however many data sets of a few
// busy addresses came before it; a place nobody else wants goes to an address past its share.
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
                EXPECT_EQ(places.take(ids.at(step.name), 0ms).taken, step.taken);
                break;
            case PlacesStep::Leave:
                places.leave(ids.at(step.name));
                break;
            }
        }
    }
}

// One place, held by a data set that comes as the case says, then wanted by another. Each byte
// earns the holder 1/20 s, never more than 7.5 s beyond now; behind that pace it gives its place up
// to the one waiting (its socket shut down), unless it came whole (it is being handled) or its
// bytes wait unread (the server is slow, not its peer).
TEST(LargeDataSetPlacesTest, AHolderBehindARequestsPaceGivesItsPlaceUpToOneWaiting)
{
    struct Pace {
        std::chrono::milliseconds after;
        std::size_t bytes;
    };
    struct PaceCase {
        const char* what;
        std::vector<Pace> paces;
        bool whole;
        int unread;
        bool givesUp;
    };
    const PaceCase cases[] = {
        {"silent for 7 s", {{7000ms, 0}}, false, 0, false},
        {"silent for 8 s", {{8000ms, 0}}, false, 0, true},
        {"100 bytes every 5 s for 30 s", std::vector<Pace>(6, {5000ms, 100}), false, 0, false},
        {"2 bytes every 5 s", {{5000ms, 2}, {5000ms, 2}}, false, 0, true},
        {"a burst of 1 MB, then silent for 8 s", {{0ms, 1000000}, {8000ms, 0}}, false, 0, true},
        {"whole, then silent for 60 s", {{60000ms, 0}}, true, 0, false},
        {"silent for 8 s, its bytes unread", {{8000ms, 0}}, false, 10, false},
    };
    for (const PaceCase& each : cases) {
        SCOPED_TRACE(each.what);
        LargeDataSetPlaces::Clock::time_point now{};
        LargeDataSetPlaces places(1, [&now] { return now; });
        SocketPair holderSocket;
        SocketPair waiterSocket;
        const std::uint64_t holder = places.arrive("192.0.2.1", holderSocket.waiting(), "holder");
        ASSERT_TRUE(places.take(holder, 0ms).taken);
        for (const Pace& pace : each.paces) {
            now += pace.after;
            EXPECT_TRUE(places.progressed(holder, pace.bytes));
        }
        if (each.whole)
            places.cameWhole(holder);
        if (each.unread > 0) {
            ASSERT_TRUE(holderSocket.sendToWaiting(each.unread));
        }

        const std::uint64_t waiter = places.arrive("192.0.2.2", waiterSocket.waiting(), "waiter");
        const LargeDataSetPlaces::Taking taking = places.take(waiter, 0ms);
        EXPECT_EQ(taking.taken, each.givesUp);
        EXPECT_EQ(taking.gaveUp.value_or(""), each.givesUp ? "holder" : "");
        EXPECT_EQ(holderSocket.shutDown(), each.givesUp);
        EXPECT_EQ(places.progressed(holder, 1), !each.givesUp);
        EXPECT_EQ(places.held(), 1U);
    }
}

// A data set waiting for a place takes the one given back meanwhile, from another thread, as soon
// as it is.
TEST(LargeDataSetPlacesTest, AWaitingDataSetTakesThePlaceAsSoonAsItIsGivenBack)
{
    constexpr auto longWait = 60s;
    LargeDataSetPlaces places(1);
    SocketPair socket;
    const std::uint64_t holder = places.arrive("192.0.2.1", socket.waiting(), "holder");
    ASSERT_TRUE(places.take(holder, 0ms).taken);
    const std::uint64_t waiter = places.arrive("192.0.2.2", socket.waiting(), "waiter");
    std::thread giveBack([&places, holder] {
        std::this_thread::sleep_for(200ms);
        places.leave(holder);
    });
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(places.take(waiter, longWait).taken);
    // Far beyond what a starved machine takes to wake it, well short of the wait.
    EXPECT_LT(waited.elapsed(), std::chrono::milliseconds(longWait).count() / 2);
    giveBack.join();
}
