#include "core/ThrottledCount.h"

ThrottledCount::ThrottledCount(std::chrono::milliseconds interval) : m_interval(interval)
{
}

long ThrottledCount::add(Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_held;
    if (m_logged && now - m_lastLine < m_interval)
        return 0;
    m_logged = true;
    m_lastLine = now;
    const long due = m_held;
    m_held = 0;
    return due;
}

QString ThrottledCount::heldBack(long due)
{
    return due > 1 ? QStringLiteral("; %1 such since the last line").arg(due) : QString();
}
