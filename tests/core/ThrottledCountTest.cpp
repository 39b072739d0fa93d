#include "core/ThrottledCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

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

// The last events of a burst are not lost: once the interval has passed, flush() writes them with
// the last event's line, though no event follows. (The clock is set an hour ahead, beyond the
// process's own flushes.)
TEST(ThrottledCountTest, WritesABurstsLastCountOnceItsIntervalHasPassed)
{
    using namespace std::chrono_literals;
    ThrottledCount count(1000ms);
    const ThrottledCount::Clock::time_point start = ThrottledCount::Clock::now() + 1h;
    std::vector<std::pair<long, int>> lines;
    const auto line = [&lines](int which) { return [&lines, which](long due) { lines.emplace_back(due, which); }; };
    count.log(line(1), start);
    count.log(line(2), start + 10ms);
    count.log(line(3), start + 500ms);
    EXPECT_TRUE(count.flush(start + 999ms));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(count.flush(start + 1000ms));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(1L, 1));
    EXPECT_EQ(lines[1], std::make_pair(2L, 3));
    EXPECT_FALSE(count.flush(start + 5000ms));
    EXPECT_EQ(lines.size(), 2u);
}

// Nobody calls flush() in the process: its lines held back are written a moment after their
// interval all the same.
TEST(ThrottledCountTest, TheProcessWritesHeldLinesByItself)
{
    using namespace std::chrono_literals;
    ThrottledCount count(100ms);
    std::atomic<long> written{0};
    for (int event = 0; event < 3; ++event)
        count.log([&written](long due) { written += due; });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (written < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(written, 3);
}

// Events still held back when their count ends (its port stops) are written then, not lost.
TEST(ThrottledCountTest, WritesWhatItHoldsWhenItEnds)
{
    using namespace std::chrono_literals;
    std::vector<std::pair<long, int>> lines;
    const auto line = [&lines](int which) { return [&lines, which](long due) { lines.emplace_back(due, which); }; };
    {
        ThrottledCount count(1h);
        count.log(line(1));
        count.log(line(2));
        count.log(line(3));
        EXPECT_EQ(lines.size(), 1u);
    }
    EXPECT_EQ(lines, (std::vector<std::pair<long, int>>{{1, 1}, {2, 3}}));
    // A line written already is not written again.
    {
        ThrottledCount quiet(1h);
        quiet.log(line(4));
    }
    EXPECT_EQ(lines.size(), 3u);
}
