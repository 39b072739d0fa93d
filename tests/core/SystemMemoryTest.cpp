/*
 * Checks the sum of available memory and free swap read from meminfo text, and that the running
 * machine gives a figure above zero.
 */
#include "core/SystemMemory.h"

#include <gtest/gtest.h>

TEST(SystemMemoryTest, AvailableMemoryIsMemAvailablePlusSwapFree)
{
    struct Case {
        const char* meminfo;
        std::optional<quint64> bytes;
    };
    // 2048 kB available plus 1024 kB of free swap give 3072 kB. A missing SwapFree adds nothing,
    // but a missing or unreadable MemAvailable leaves no figure.
    const Case cases[] = {
        {"MemTotal:  16000 kB\nMemFree: 100 kB\nMemAvailable:    2048 kB\nSwapTotal: 0 kB\nSwapFree:  1024 kB\n",
         quint64(3072) * 1024},
        {"MemAvailable: 10 kB\n", quint64(10) * 1024},
        {"MemFree: 100 kB\nSwapFree: 1024 kB\n", std::nullopt},
        {"MemAvailable: many kB\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemMemory::fromMeminfo(c.meminfo), c.bytes) << c.meminfo;
}

TEST(SystemMemoryTest, ThisMachineTellsItsMemory)
{
    const std::optional<quint64> available = SystemMemory::available();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0u);
}
