#include "core/HeapTrimmer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

long heapTrimmerResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace

// Many small blocks, as a large answer leaves them: freed, with a few kept in between, they stay in
// the process until the trim gives their pages back.
TEST(HeapTrimmerTest, FreedSmallBlocksAreGivenBackOnlyBeyondTheThreshold)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    constexpr std::size_t blockBytes = 256;
    constexpr std::size_t blockCount = 800000;
    std::vector<void*> blocks(blockCount);
    for (void*& block : blocks) {
        block = std::malloc(blockBytes);
        ASSERT_NE(block, nullptr);
        static_cast<char*>(block)[0] = 1;
    }
    std::vector<void*> kept;
    for (std::size_t i = 0; i < blockCount; ++i) {
        if (i % 64 == 0)
            kept.push_back(blocks[i]);
        else
            std::free(blocks[i]);
    }
    EXPECT_FALSE(HeapTrimmer::trimIfAbove(std::size_t(1) << 40));
    const long before = heapTrimmerResidentBytes();
    EXPECT_TRUE(HeapTrimmer::trimIfAbove(HeapTrimmer::thresholdBytes));
    const long after = heapTrimmerResidentBytes();
    EXPECT_LT(after, before - 100L * 1024 * 1024) << "resident " << before << " -> " << after;
    for (void* block : kept)
        std::free(block);
}

namespace {

constexpr long heapTrimmerMebibyte = 1024L * 1024;

// A parse's blocks, large values among small nodes, made on a thread of their own and freed on
// another, as the server parses a data set and frees it: how much more the process holds while
// they live and once both threads ended.
[[noreturn]] void parseOnOneThreadFreeOnAnother()
{
    HeapTrimmer::configureAllocator();
    const long before = heapTrimmerResidentBytes();
    std::vector<void*> blocks;
    blocks.reserve(4000);
    std::thread([&blocks] {
        for (int i = 0; i < 2000; ++i) {
            for (std::size_t bytes : {std::size_t(16000), std::size_t(96)}) {
                blocks.push_back(std::malloc(bytes));
                std::memset(blocks.back(), 1, bytes);
            }
        }
    }).join();
    const long held = heapTrimmerResidentBytes() - before;
    std::thread([&blocks] {
        for (void* block : blocks)
            std::free(block);
    }).join();
    const long kept = heapTrimmerResidentBytes() - before;
    std::_Exit(held > 24 * heapTrimmerMebibyte && kept < 8 * heapTrimmerMebibyte ? 0 : 1);
}

}  // namespace

// Set as the server sets it, the allocator gives a thread's heap back as its blocks are freed,
// whichever thread frees them, without waiting for a trim.
TEST(HeapTrimmerDeathTest, AThreadsHeapGoesBackAsItsBlocksAreFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    EXPECT_EXIT(parseOnOneThreadFreeOnAnother(), testing::ExitedWithCode(0), "");
}
