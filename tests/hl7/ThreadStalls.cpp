/*
 * A timer living on the watched thread ticks every tickMs, and a tick that comes late leaves a
 * stretch in m_stalls. Other threads ask for those stretches, and noteWhereHeld() samples the
 * thread's wait while a stretch still goes on. The mutex guards the state shared between them:
 * last tick, stretches, thread id and note.
 */
#include "ThreadStalls.h"

#include <algorithm>
#include <chrono>

qint64 playClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ThreadStalls::ThreadStalls(QThread& thread) : m_lastTickAt(playClockMs())
{
    // Moved first, so that the lambda runs on the watched thread: a timer starts only from its
    // object's own thread, and currentThread() must name that one.
    moveToThread(&thread);
    QMetaObject::invokeMethod(this, [this] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_threadId = ThreadWait::currentThread();
        startTimer(tickMs, Qt::PreciseTimer);
    });
}

std::vector<ThreadStalls::Stretch> ThreadStalls::stretches(qint64 fromMs, qint64 toMs) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Stretch> all = m_stalls;
    // On time, this stretch ends before it starts and is dropped below: last tick 1000, now 1004
    // gives 1010 to 1004, -6 ms.
    all.push_back({m_lastTickAt + tickMs, playClockMs(), notedNow()});
    std::vector<Stretch> within;
    for (const Stretch& stretch : all) {
        const Stretch part{std::max(stretch.from, fromMs), std::min(stretch.to, toMs), stretch.wait};
        if (part.ms() > 0)
            within.push_back(part);
    }
    return within;
}

qint64 ThreadStalls::heldMs(qint64 fromMs, qint64 toMs) const
{
    qint64 held = 0;
    for (const Stretch& stretch : stretches(fromMs, toMs))
        held += stretch.ms();
    return held;
}

qint64 ThreadStalls::longestMs(qint64 fromMs, qint64 toMs) const
{
    return longest(fromMs, toMs).ms();
}

ThreadStalls::Stretch ThreadStalls::longest(qint64 fromMs, qint64 toMs) const
{
    Stretch longest{fromMs, fromMs, {}};
    for (const Stretch& stretch : stretches(fromMs, toMs)) {
        if (stretch.ms() > longest.ms())
            longest = stretch;
    }
    return longest;
}

bool ThreadStalls::heldNow() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return playClockMs() - m_lastTickAt >= heldNowMs;
}

void ThreadStalls::noteWhereHeld()
{
    qint64 tick = 0;
    pid_t thread = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_threadId == 0 || playClockMs() - m_lastTickAt < noteAfterMs || m_notedAfterTick == m_lastTickAt)
            return;
        tick = m_lastTickAt;
        thread = m_threadId;
    }
    // Read without the mutex, or a slow read of /proc would itself hold up timerEvent().
    const ThreadWait wait = ThreadWait::of(thread);
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Kept only if the stretch still goes on: else it was seen after the thread ran again.
    if (m_lastTickAt == tick) {
        m_noted = wait;
        m_notedAfterTick = tick;
    }
}

ThreadWait ThreadStalls::notedNow() const
{
    return m_notedAfterTick == m_lastTickAt ? m_noted : ThreadWait();
}

void ThreadStalls::timerEvent(QTimerEvent*)
{
    const qint64 now = playClockMs();
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Last tick 1000, now 1035: 35 is at least 20, so 1010 to 1035 is kept, 25 ms. notedNow() must
    // come before m_lastTickAt moves on, which ends the note's validity.
    if (now - m_lastTickAt >= 2 * tickMs)
        m_stalls.push_back({m_lastTickAt + tickMs, now, notedNow()});
    m_lastTickAt = now;
}
