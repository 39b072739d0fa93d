/*
 * Hands frames from producer to consumers through a deque guarded by one mutex. Both sides wait on
 * the same condition variable for different conditions, so each state change wakes all waiters
 * rather than one.
 */
#include "dicom/codec/FrameQueue.h"

#include <utility>

// With a bound of 0, put() could never find room and would wait until fail(), so 0 becomes 1.
FrameQueue::FrameQueue(std::size_t bound) : m_bound(bound > 0 ? bound : 1)
{
}

bool FrameQueue::put(QByteArray frame)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_failed || m_frames.size() < m_bound; });
    if (m_failed)
        return false;
    m_frames.push_back(std::move(frame));
    m_changed.notify_all();
    return true;
}

std::optional<QByteArray> FrameQueue::take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_failed || m_ended || !m_frames.empty(); });
    // After end() the frames still queued are handed out first; after fail() none are.
    if (m_failed || m_frames.empty())
        return std::nullopt;
    QByteArray frame = std::move(m_frames.front());
    m_frames.pop_front();
    m_changed.notify_all();
    return frame;
}

void FrameQueue::end()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

void FrameQueue::fail()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_failed = true;
    m_frames.clear();
    m_changed.notify_all();
}

bool FrameQueue::failed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}
