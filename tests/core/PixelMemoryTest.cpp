#include "core/PixelMemory.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(PixelMemoryTest, TakesWhatFitsAndMakesOthersWaitForWhatIsGivenBack)
{
    PixelMemory memory(100, 50);
    std::optional<PixelMemory::Lease> first = memory.take(60, 0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(memory.held(), 60u);
    // Past the total: refused at once, however long it could wait (a wait of its whole bound would
    // take 120 s; a busy machine takes nowhere near half of that).
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(memory.take(101, 120s));
    EXPECT_LT(timer.elapsed(), 60000);
    // No room within the wait.
    EXPECT_FALSE(memory.take(50, 20ms));
    // Room that comes free while it waits.
    std::thread giver([&first] {
        std::this_thread::sleep_for(50ms);
        first.reset();
    });
    std::optional<PixelMemory::Lease> second = memory.take(50, 30s);
    giver.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(memory.held(), 50u);
    // A lease moved keeps its bytes counted once; an empty one holds none.
    PixelMemory::Lease moved = std::move(*second);
    second.reset();
    EXPECT_EQ(memory.held(), 50u);
    moved = PixelMemory::Lease();
    EXPECT_EQ(memory.held(), 0u);
}

TEST(PixelMemoryTest, ALeaseGrowsWithinTheTotalAndKnowsItsCeiling)
{
    PixelMemory memory(100, 10, 20ms);
    std::optional<PixelMemory::Lease> lease = memory.take(30, 0ms);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->ceiling(), PixelMemory::ceilingFrames * 10);
    EXPECT_TRUE(lease->grow(50));
    EXPECT_EQ(memory.held(), 80u);
    EXPECT_EQ(lease->bytes(), 30u);
    // No room within the growth wait: nothing taken.
    EXPECT_FALSE(lease->grow(30));
    EXPECT_EQ(memory.held(), 80u);
    // What it grew by goes back with it.
    lease.reset();
    EXPECT_EQ(memory.held(), 0u);
}
