#pragma once

#include <QObject>
#include <QTimer>

#include <cstddef>

// Gives memory the allocator keeps free back to the system. The allocator returns little of what a
// large answer (a search of a million rows, say) freed again: the process would keep its peak size
// for good. Every check interval, when more than the threshold lies free in the heap, the free
// pages are released. Lives on the thread that makes it.
class HeapTrimmer : public QObject {
    Q_OBJECT
public:
    static constexpr int checkIntervalMs = 10000;
    static constexpr std::size_t thresholdBytes = std::size_t(32) << 20;

    explicit HeapTrimmer(QObject* parent = nullptr);

    // Releases the free pages when more than `threshold` bytes lie free; true when it did.
    static bool trimIfAbove(std::size_t threshold);

private:
    QTimer m_timer;
};
