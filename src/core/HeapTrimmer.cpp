#include "core/HeapTrimmer.h"

#include <malloc.h>

HeapTrimmer::HeapTrimmer(QObject* parent) : QObject(parent), m_timer(this)
{
    connect(&m_timer, &QTimer::timeout, this, [] { trimIfAbove(thresholdBytes); });
    m_timer.start(checkIntervalMs);
}

bool HeapTrimmer::trimIfAbove(std::size_t threshold)
{
    // Free bytes in every arena, small-block caches aside.
    if (mallinfo2().fordblks <= threshold)
        return false;
    malloc_trim(0);
    return true;
}
