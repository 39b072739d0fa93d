#include "pipeline/LargeDataSetPlaces.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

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
        std::map<std::string, std::uint64_t> ids;
        for (const PlacesStep& step : each.steps) {
            SCOPED_TRACE(step.name);
            switch (step.action) {
            case PlacesStep::Arrive:
                ids[step.name] = places.arrive(step.address);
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

// A data set waiting for a place takes the one given back meanwhile, from another thread, as soon
// as it is.
TEST(LargeDataSetPlacesTest, AWaitingDataSetTakesThePlaceAsSoonAsItIsGivenBack)
{
    constexpr auto longWait = 60s;
    LargeDataSetPlaces places(1);
    const std::uint64_t holder = places.arrive("192.0.2.1");
    ASSERT_TRUE(places.take(holder, 0ms));
    const std::uint64_t waiter = places.arrive("192.0.2.2");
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
