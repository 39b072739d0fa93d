/*
 * Limits a repeated log line to one per interval and counts the events in between. log() writes at
 * once when a line is due; otherwise it keeps the newest line and registers the count with a
 * process-wide helper, whose thread polls flush() until the interval has passed. Locks are taken
 * in one order, the helper's and then the count's, so log() releases its own before it calls
 * hold().
 */
#include "core/ThrottledCount.h"

#include <condition_variable>
#include <set>
#include <thread>
#include <utility>

namespace {

// Writes the lines held back once their bursts have ended, on a thread of its own that runs
// while some are held.
class HeldLines {
public:
    static constexpr std::chrono::milliseconds tick{250};

    static HeldLines& process()
    {
        static HeldLines lines;
        return lines;
    }

    ~HeldLines()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        // The lock is released before the join, because run() needs it to see m_stopping and end.
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void hold(ThrottledCount* count)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_counts.insert(count);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }

    void forget(ThrottledCount* count)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_counts.erase(count);
    }

private:
    HeldLines() = default;

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            m_changed.wait_for(lock, tick);
            // Flushing under m_mutex makes forget() wait for a flush in progress, so a count is
            // not destroyed while in use here.
            for (auto each = m_counts.begin(); each != m_counts.end();)
                each = (*each)->flush() ? std::next(each) : m_counts.erase(each);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<ThrottledCount*> m_counts;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace

ThrottledCount::ThrottledCount(std::chrono::milliseconds interval) : m_interval(interval)
{
    // Made first, so that it outlives every count.
    HeldLines::process();
}

// Events still held back are written now, however short the interval since the last line: its
// owner (a port that stops, say) would take them along unsaid.
ThrottledCount::~ThrottledCount()
{
    // Comes first: afterwards the helper's thread can no longer reach this object.
    HeldLines::process().forget(this);
    Line line;
    long due = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held == 0 || !m_heldLine)
            return;
        due = m_held;
        line = std::move(m_heldLine);
    }
    line(due);
}

long ThrottledCount::add(Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_held;
    // With an interval of 1000 ms, events at 0, 300 and 600 return 1, 0 and 0; the two held ones
    // are written together later.
    if (m_logged && now - m_lastLine < m_interval)
        return 0;
    m_logged = true;
    m_lastLine = now;
    const long due = m_held;
    m_held = 0;
    // The held line's events are part of the count returned now, so writing it too would report
    // them twice.
    m_heldLine = nullptr;
    return due;
}

void ThrottledCount::log(Line line, Clock::time_point now)
{
    const long due = add(now);
    if (due > 0) {
        line(due);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_heldLine = std::move(line);
    }
    HeldLines::process().hold(this);
}

bool ThrottledCount::flush(Clock::time_point now)
{
    Line line;
    long due = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Events counted through add() alone have no line to write; they stay in m_held for the
        // next add() that is due.
        if (m_held == 0 || !m_heldLine)
            return false;
        if (now - m_lastLine < m_interval)
            return true;
        due = m_held;
        m_held = 0;
        m_lastLine = now;
        line = std::move(m_heldLine);
        m_heldLine = nullptr;
    }
    // Called after m_mutex is released, so slow writing does not block add() on other threads.
    line(due);
    return false;
}

QString ThrottledCount::heldBack(long due)
{
    return due > 1 ? QStringLiteral("; %1 such since the last line").arg(due) : QString();
}
