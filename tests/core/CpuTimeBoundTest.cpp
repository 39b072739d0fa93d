#include "core/CpuTimeBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>
#include <vector>

namespace {

// Work that would run for ever, allocating as it goes (as a decoder does between its loops).
bool spunUntilRefused()
{
    try {
        for (;;) {
            std::vector<char> rows(4096);
            asm volatile("" : : "g"(rows.data()) : "memory");
        }
    } catch (const std::bad_alloc&) {
        return true;
    }
}

}  // namespace

TEST(CpuTimeBoundTest, WorkPastItsCpuTimeIsRefusedItsNextAllocationAndEnds)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    AllocationBudget budget(1 << 20);
    CpuTimeBound bound(budget, std::chrono::milliseconds(300));
    EXPECT_FALSE(bound.passed());
    EXPECT_TRUE(spunUntilRefused());
    EXPECT_TRUE(bound.passed());
    EXPECT_FALSE(budget.exceeded());
}

// Time spent waiting is no CPU time: a thread that sleeps past the bound keeps its budget.
TEST(CpuTimeBoundTest, WaitingIsNotCounted)
{
    AllocationBudget budget(1 << 20);
    {
        CpuTimeBound bound(budget, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_FALSE(bound.passed());
    }
    EXPECT_FALSE(budget.expired());
}
