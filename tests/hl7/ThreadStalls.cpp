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
    moveToThread(&thread);
    QMetaObject::invokeMethod(this, [this] { startTimer(tickMs, Qt::PreciseTimer); });
}

std::vector<ThreadStalls::Stretch> ThreadStalls::stretches(qint64 fromMs, qint64 toMs) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Stretch> all = m_stalls;
    all.push_back({m_lastTickAt + tickMs, playClockMs()});
    std::vector<Stretch> within;
    for (const Stretch& stretch : all) {
        const Stretch part{std::max(stretch.from, fromMs), std::min(stretch.to, toMs)};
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
    qint64 longest = 0;
    for (const Stretch& stretch : stretches(fromMs, toMs))
        longest = std::max(longest, stretch.ms());
    return longest;
}

bool ThreadStalls::heldNow() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return playClockMs() - m_lastTickAt >= heldNowMs;
}

void ThreadStalls::timerEvent(QTimerEvent*)
{
    const qint64 now = playClockMs();
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (now - m_lastTickAt >= 2 * tickMs)
        m_stalls.push_back({m_lastTickAt + tickMs, now});
    m_lastTickAt = now;
}
