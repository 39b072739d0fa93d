#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// Stored frames handed from the thread reading them to the threads converting them, a few at a
// time: the reader waits while `bound` frames wait, so that what is held stays a few frames.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t bound);

    // Waits for room, then queues the frame: false, queueing nothing, once a frame failed.
    bool put(QByteArray frame);
    // The next frame, waiting for one; nothing once the reader ended (end()) and none waits, or
    // once a frame failed.
    std::optional<QByteArray> take();
    // No more frames come.
    void end();
    // A frame failed: nothing more is read or taken.
    void fail();
    bool failed() const;

private:
    const std::size_t m_bound;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_frames;
    bool m_ended = false;
    bool m_failed = false;
};
