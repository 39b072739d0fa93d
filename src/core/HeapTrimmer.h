#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Gives memory the allocator keeps free back to the system. The allocator returns little of what a
// large answer (a search of a million rows, say) or a large parse freed again: the process would
// keep its peak size for good. Every check interval, on a thread of its own, when more than the
// threshold lies free in the heap, the free pages are released.
class HeapTrimmer {
public:
    static constexpr int checkIntervalMs = 10000;
    static constexpr std::size_t thresholdBytes = std::size_t(32) << 20;
    // Free memory at the top of a heap beyond this goes back to the system as it is freed, on any
    // thread's heap. glibc would raise the bound to twice the largest block it gave back (up to 64
    // MiB), and a trim never shrinks the heaps of threads other than the main one: each heap a
    // large parse took (a new thread's, some 32 MiB) would stay with the process.
    static constexpr std::size_t keptTopBytes = std::size_t(4) << 20;
    // Blocks of this size and more are mapped on their own, as glibc maps them at most; fixed, as
    // fixing the bound above fixes this one too.
    static constexpr std::size_t mappedBlockBytes = std::size_t(32) << 20;

    // Sets the allocator's bounds above, and frees small blocks at once rather than in lists of
    // their own, whose blocks would keep a heap's top from going back until a trim merged them
    // into it (and a trim gives back no heap top but the main thread's); at the process's start,
    // before other threads allocate.
    static void configureAllocator();

    HeapTrimmer();
    ~HeapTrimmer();
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

    // Releases the free pages when more than `threshold` bytes lie free; true when it did.
    static bool trimIfAbove(std::size_t threshold);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
