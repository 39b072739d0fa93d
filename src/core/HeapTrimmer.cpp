#include "core/HeapTrimmer.h"

#include <chrono>

#include <malloc.h>

void HeapTrimmer::configureAllocator()
{
    mallopt(M_TRIM_THRESHOLD, int(keptTopBytes));
    mallopt(M_MMAP_THRESHOLD, int(mappedBlockBytes));
    mallopt(M_MXFAST, 0);
}

HeapTrimmer::HeapTrimmer() : m_thread([this] { run(); })
{
}

// A trim takes milliseconds: the stop waits for the one under way.
HeapTrimmer::~HeapTrimmer()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HeapTrimmer::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(checkIntervalMs), [this] { return m_stopping; }))
        trimIfAbove(thresholdBytes);
}

bool HeapTrimmer::trimIfAbove(std::size_t threshold)
{
    // Free bytes in every arena, small-block caches aside.
    if (mallinfo2().fordblks <= threshold)
        return false;
    malloc_trim(0);
    return true;
}
