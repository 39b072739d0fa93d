/*
 * Keeps the listening socket in the poller's epoll set only while the poller should accept. Each
 * public call that changes the running, leading or paused state does so under the mutex and then
 * calls watchAsDue, which compares what is due with m_watching and touches the set only when they
 * differ.
 */
#include "dimse/transport/ListenerWatch.h"

#include <algorithm>

namespace Dicom {

void ListenerWatch::start(int listeningSocket)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_listeningSocket = listeningSocket;
    m_running = true;
    watchAsDue(lock);
}

void ListenerWatch::end()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    watchAsDue(lock);
}

bool ListenerWatch::lead()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A pause does not stop a task from taking the lead.
    if (!m_running || m_leading)
        return false;
    m_leading = true;
    watchAsDue(lock);
    return true;
}

void ListenerWatch::stopLeading()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_leading = false;
    watchAsDue(lock);
}

void ListenerWatch::pause(int pauseMs)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    pauseFor(lock, pauseMs);
    watchAsDue(lock);
}

void ListenerWatch::resumeWhenDue()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A pause ends only here: once its time has passed, accepting stays paused until this is
    // called.
    if (!m_paused || Clock::now() < m_pausedUntil)
        return;
    m_paused = false;
    watchAsDue(lock);
}

std::optional<int> ListenerWatch::pauseLeftMs() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_paused)
        return std::nullopt;
    // Rounded up, so that a wait of this length does not end before the pause: 0.3 ms left gives
    // 1. A deadline passed 5 ms ago gives 1 as well, not a negative number, which epoll would take
    // for no time limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_pausedUntil - Clock::now());
    return std::max<int>(1, static_cast<int>(left.count()));
}

// The lock is passed only to show that the caller holds m_mutex.
void ListenerWatch::watchAsDue(const std::lock_guard<std::mutex>& lock)
{
    const bool due = m_running && !m_leading && !m_paused;
    if (due == m_watching)
        return;
    // After a failed watch m_watching stays false and the pause makes due false as well, so the
    // two agree again; resumeWhenDue later brings the next try.
    m_watching = due ? m_watched.watch(m_listeningSocket) : (m_watched.unwatch(m_listeningSocket), false);
    // Tried again after the pause.
    if (due && !m_watching)
        pauseFor(lock, retryPauseMs);
}

void ListenerWatch::pauseFor(const std::lock_guard<std::mutex>&, int pauseMs)
{
    m_paused = true;
    // A new pause replaces the old deadline, even when it ends sooner.
    m_pausedUntil = Clock::now() + std::chrono::milliseconds(pauseMs);
}

}
