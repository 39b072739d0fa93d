/*
 * Checks the conversion of a count of time units into a timer's int milliseconds, with a default
 * for counts below one and a cap at the largest int.
 */
#include "maintenance/TimerInterval.h"

#include <gtest/gtest.h>

#include <limits>

TEST(TimerIntervalTest, CountsBelowOneTakeTheDefaultAndLongIntervalsAreCut)
{
    constexpr int longest = std::numeric_limits<int>::max();
    constexpr qint64 hour = 3600000;
    // 596 hours are 2145600000 ms, below the limit of 2147483647; 597 would be 2149200000.
    const struct {
        int count;
        int defaultCount;
        qint64 msPerUnit;
        int expected;
    } cases[] = {
        {1, 24, hour, 3600000},       {0, 24, hour, 24 * 3600000},
        {-3, 24, hour, 24 * 3600000}, {596, 24, hour, 596 * 3600000},  // the last whole hour a timer holds
        {597, 24, hour, longest},     {longest, 24, hour, longest},
        {30, 30, 1000, 30000},        {longest, 30, 1000, longest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timerIntervalMs(c.count, c.defaultCount, c.msPerUnit), c.expected) << c.count << " x " << c.msPerUnit;
}
