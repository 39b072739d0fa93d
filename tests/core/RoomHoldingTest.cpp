#include "core/RoomHolding.h"

#include "core/SharedRoom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

// A holding fitted to a size (an answer formed again, a file converted again): what it holds beyond
// goes back, what it lacks is taken at once when room is left, else nothing more is taken.
TEST(RoomHoldingTest, AHoldingIsFittedToASize)
{
    struct Case {
        std::uint64_t held;
        std::uint64_t othersHold;
        std::uint64_t bytes;
        bool fits;
        std::uint64_t heldAfter;
    };
    const std::vector<Case> cases{
        {0, 0, 6, true, 6}, {8, 0, 3, true, 3}, {3, 0, 3, true, 3}, {3, 0, 8, true, 8}, {3, 5, 8, false, 3},
    };
    for (const Case& c : cases) {
        SharedRoom room(SharedRoom::Bounds{10, 100});
        RoomHolding others(room, "127.0.0.3");
        ASSERT_TRUE(others.take(c.othersHold, std::chrono::milliseconds(0)));
        RoomHolding holding(room, "127.0.0.2");
        ASSERT_TRUE(holding.take(c.held, std::chrono::milliseconds(0)));
        EXPECT_EQ(holding.fit(c.bytes, std::chrono::milliseconds(0)), c.fits) << c.held << " " << c.bytes;
        EXPECT_EQ(holding.bytes(), c.heldAfter) << c.held << " " << c.bytes;
        EXPECT_EQ(room.held(), c.heldAfter + c.othersHold) << c.held << " " << c.bytes;
    }
}
