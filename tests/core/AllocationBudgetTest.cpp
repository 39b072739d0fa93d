#include "core/AllocationBudget.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t budgetBytes = 1 << 20;

// Keeps the compiler from dropping an allocation it can see unused.
void keep(void* block)
{
    asm volatile("" : : "g"(block) : "memory");
}

// The same block, its history hidden from the compiler (which takes a failed realloc for a free).
void* laundered(void* block)
{
    asm volatile("" : "+g"(block) : : "memory");
    return block;
}

// A source that gives whatever is asked, adding it to `given`.
AllocationBudget::Source givingAll(std::uint64_t& given)
{
    return [&given](std::uint64_t more) {
        given += more;
        return true;
    };
}

struct AllocationCase {
    const char* name;
    // Allocates `bytes`; true when it got them (and freed them again).
    std::function<bool(std::size_t bytes)> allocate;
};

bool freed(void* block)
{
    keep(block);
    std::free(block);
    return block != nullptr;
}

bool newed(std::size_t bytes)
{
    try {
        char* block = new char[bytes];
        keep(block);
        delete[] block;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

const std::vector<AllocationCase> allocationCases{
    {"malloc", [](std::size_t bytes) { return freed(std::malloc(bytes)); }},
    {"calloc", [](std::size_t bytes) { return freed(std::calloc(bytes, 1)); }},
    {"realloc", [](std::size_t bytes) { return freed(std::realloc(nullptr, bytes)); }},
    {"aligned_alloc", [](std::size_t bytes) { return freed(aligned_alloc(64, bytes)); }},
    {"memalign", [](std::size_t bytes) { return freed(memalign(4096, bytes)); }},
    {"posix_memalign",
     [](std::size_t bytes) {
         void* block = nullptr;
         return posix_memalign(&block, 64, bytes) == 0 && freed(block);
     }},
    {"operator new", &newed},
};

class AllocationBudgetTest : public ::testing::TestWithParam<AllocationCase> {
protected:
    void SetUp() override
    {
        if (!AllocationBudget::enforced())
            GTEST_SKIP() << "the sanitizer's allocator is not counted";
    }
};

}  // namespace

TEST_P(AllocationBudgetTest, AllocationsFitTheBudgetAndOnePastItFailsAlone)
{
    AllocationBudget budget(budgetBytes);
    EXPECT_TRUE(GetParam().allocate(budgetBytes / 2));
    EXPECT_FALSE(budget.exceeded());
    EXPECT_GE(budget.peak(), budgetBytes / 2);
    EXPECT_LT(budget.used(), std::size_t(4096));
    EXPECT_FALSE(GetParam().allocate(budgetBytes + 1));
    EXPECT_TRUE(budget.exceeded());
    // What was refused took nothing: the budget still holds as much as before.
    EXPECT_TRUE(GetParam().allocate(budgetBytes / 2));
}

INSTANTIATE_TEST_SUITE_P(Allocators, AllocationBudgetTest, ::testing::ValuesIn(allocationCases),
                         [](const ::testing::TestParamInfo<AllocationCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(AllocationBudgetScopeTest, NestedBudgetsGrowingBlocksAndOtherThreads)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    AllocationBudget outer(budgetBytes);
    {
        // An inner budget refuses past its own bytes, and what it allocates counts in the outer one.
        AllocationBudget inner(budgetBytes / 4);
        EXPECT_EQ(std::malloc(budgetBytes / 2), nullptr);
        EXPECT_TRUE(inner.exceeded());
        void* small = std::malloc(budgetBytes / 8);
        keep(small);
        EXPECT_GE(outer.used(), budgetBytes / 8);
        std::free(small);
    }
    EXPECT_FALSE(outer.exceeded());
    void* block = std::malloc(budgetBytes / 4);
    keep(block);
    // Growing past the budget leaves the block as it was.
    EXPECT_EQ(std::realloc(laundered(block), 2 * budgetBytes), nullptr);
    EXPECT_TRUE(outer.exceeded());
    void* grown = std::realloc(laundered(block), budgetBytes / 2);
    ASSERT_NE(grown, nullptr);
    EXPECT_GE(outer.used(), budgetBytes / 2);
    // Another thread has no budget open: nothing it allocates counts here.
    bool allocatedElsewhere = false;
    std::thread([&allocatedElsewhere] { allocatedElsewhere = freed(std::malloc(2 * budgetBytes)); }).join();
    EXPECT_TRUE(allocatedElsewhere);
    std::free(grown);
    EXPECT_LT(outer.used(), std::size_t(64 << 10));
}

TEST(AllocationBudgetGrowthTest, PastItsBytesABudgetTakesMoreFromItsSourceUpToItsCeiling)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    std::uint64_t given = 0;
    {
        AllocationBudget budget(budgetBytes, givingAll(given), 64 * budgetBytes);
        void* past = std::malloc(2 * budgetBytes);
        keep(past);
        EXPECT_NE(past, nullptr);
        EXPECT_FALSE(budget.exceeded());
        EXPECT_GE(given, budgetBytes);
        EXPECT_EQ(budget.bytes(), budgetBytes + given);
        std::free(past);
        // Past the ceiling: refused without asking the source.
        const std::uint64_t before = given;
        EXPECT_EQ(std::malloc(65 * budgetBytes), nullptr);
        EXPECT_TRUE(budget.exceeded());
        EXPECT_TRUE(budget.pastCeiling());
        EXPECT_EQ(given, before);
    }
    // A source with nothing to give: refused below the ceiling.
    AllocationBudget budget(
        budgetBytes, [](std::uint64_t) { return false; }, 64 * budgetBytes);
    EXPECT_EQ(std::malloc(2 * budgetBytes), nullptr);
    EXPECT_TRUE(budget.exceeded());
    EXPECT_FALSE(budget.pastCeiling());
    EXPECT_TRUE(freed(std::malloc(budgetBytes / 2)));
}

// Code that can't unwind is entered once the most it allocates fits; inside, nothing is refused,
// and what it allocates still counts.
TEST(AllocationBudgetScopeTest, UnrefusedWorkRunsOnlyWhenItsChargeFitsAndIsCountedInside)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    AllocationBudget budget(budgetBytes);
    EXPECT_EQ(AllocationBudget::left(), budgetBytes);
    bool ran = false;
    EXPECT_FALSE(AllocationBudget::runUnrefused(2 * budgetBytes, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(budget.exceeded());
    void* past = nullptr;
    EXPECT_TRUE(AllocationBudget::runUnrefused(budgetBytes / 2, [&] {
        past = laundered(std::malloc(2 * budgetBytes));
        keep(past);
    }));
    ASSERT_NE(past, nullptr);
    EXPECT_GE(budget.used(), 2 * budgetBytes);
    EXPECT_EQ(AllocationBudget::left(), 0u);
    std::free(past);
    EXPECT_FALSE(AllocationBudget::fits(budgetBytes + 1));
    EXPECT_TRUE(AllocationBudget::fits(budgetBytes / 2));
}

// An expired budget refuses every allocation but where refusals are suspended.
TEST(AllocationBudgetScopeTest, AnExpiredBudgetRefusesEveryLaterAllocation)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    AllocationBudget budget(budgetBytes);
    EXPECT_TRUE(newed(64));
    budget.expire();
    EXPECT_TRUE(budget.expired());
    EXPECT_FALSE(newed(64));
    EXPECT_EQ(std::malloc(16), nullptr);
    AllocationBudget::Unrefused unrefused;
    EXPECT_TRUE(newed(64));
}

// The charge taken before code that can't unwind grows a budget as an allocation would, up to its
// ceiling; an expired budget asks its source for nothing, and Unrefused code never asks it.
TEST(AllocationBudgetGrowthTest, ChargesBeforeUnrefusedCodeTakeMoreFromTheSourceUpToTheCeiling)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    std::uint64_t given = 0;
    AllocationBudget budget(budgetBytes, givingAll(given), 4 * budgetBytes);
    EXPECT_TRUE(AllocationBudget::fits(2 * budgetBytes));
    EXPECT_GE(given, budgetBytes);
    EXPECT_GE(AllocationBudget::left(), 2 * budgetBytes);
    EXPECT_FALSE(budget.exceeded());
    const std::uint64_t grown = given;
    {
        AllocationBudget::Unrefused unrefused;
        void* past = laundered(std::malloc(8 * budgetBytes));
        keep(past);
        EXPECT_NE(past, nullptr);
        std::free(past);
    }
    EXPECT_EQ(given, grown);
    EXPECT_FALSE(AllocationBudget::runUnrefused(5 * budgetBytes, [] {}));
    EXPECT_TRUE(budget.pastCeiling());
    EXPECT_EQ(given, grown);
    budget.expire();
    EXPECT_FALSE(AllocationBudget::fits(16));
    EXPECT_EQ(given, grown);
}
