#include "core/HeapTrimmer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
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
