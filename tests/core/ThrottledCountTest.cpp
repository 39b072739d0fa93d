#include "core/ThrottledCount.h"

#include <gtest/gtest.h>

// A flood's events: the first is logged at once, those within the interval are held back and
// counted into the next line that is due.
TEST(ThrottledCountTest, LogsTheFirstAtOnceAndTheRestOnceAnIntervalWithTheirCount)
{
    using namespace std::chrono_literals;
    ThrottledCount count(1000ms);
    const ThrottledCount::Clock::time_point start{};
    EXPECT_EQ(count.add(start), 1);
    EXPECT_EQ(count.add(start + 10ms), 0);
    EXPECT_EQ(count.add(start + 999ms), 0);
    EXPECT_EQ(count.add(start + 1000ms), 3);
    EXPECT_EQ(count.add(start + 1500ms), 0);
    EXPECT_EQ(count.add(start + 5000ms), 2);
}
