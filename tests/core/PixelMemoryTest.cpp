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
