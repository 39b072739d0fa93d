#include "core/CpuTimeBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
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

// Work made of pieces has the whole bound for each piece once renewed.
TEST(CpuTimeBoundTest, RenewedBoundsGiveEachPieceTheWholeTime)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    AllocationBudget budget(1 << 20);
    CpuTimeBound bound(budget, std::chrono::milliseconds(800));
    for (int piece = 0; piece < 4; ++piece) {
        CpuTimeBound::renew();
        const auto start = std::chrono::steady_clock::now();
        // Some 300 ms of CPU time a piece: 1.2 s in all, past the bound.
        timespec now{};
        timespec begin{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
        do {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        } while ((now.tv_sec - begin.tv_sec) * 1000000000L + (now.tv_nsec - begin.tv_nsec) < 300000000L);
        EXPECT_FALSE(bound.passed()) << "piece " << piece << " after "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count()
                                     << " ms";
    }
}
