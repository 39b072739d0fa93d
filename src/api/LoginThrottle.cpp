#include "api/LoginThrottle.h"

qint64 LoginThrottle::delayAfter(int failures)
{
    const int doublings = failures - freeFailures - 1;
    if (doublings < 0)
        return 0;
    // 2^9 already passes the longest delay; larger shifts would overflow.
    return doublings >= 9 ? longestDelaySeconds : qMin<qint64>(qint64(1) << doublings, longestDelaySeconds);
}

qint64 LoginThrottle::secondsToWait(const QString& address)
{
    QMutexLocker lock(&m_mutex);
    return waitOf(address, m_clock());
}

qint64 LoginThrottle::beginAttempt(const QString& address)
{
    QMutexLocker lock(&m_mutex);
    const QDateTime now = m_clock();
    if (const qint64 wait = waitOf(address, now); wait > 0)
        return wait;
    forgetEndedStreaks(now);
    Streak& streak = m_streaks[address];
    ++streak.failures;
    streak.lastFailure = now;
    return 0;
}

qint64 LoginThrottle::waitOf(const QString& address, const QDateTime& now) const
{
    const auto streak = m_streaks.constFind(address);
    if (streak == m_streaks.constEnd())
        return 0;
    return qMax<qint64>(0, delayAfter(streak->failures) - streak->lastFailure.secsTo(now));
}

void LoginThrottle::recordSuccess(const QString& address)
{
    QMutexLocker lock(&m_mutex);
    m_streaks.remove(address);
}

// A streak ends when its address stayed quiet for a minute after its delay ran out.
bool LoginThrottle::hasEnded(const Streak& streak, const QDateTime& now) const
{
    return streak.lastFailure.secsTo(now) > delayAfter(streak.failures) + streakGapSeconds;
}

// Keeps the table from growing with every address that ever failed once.
void LoginThrottle::forgetEndedStreaks(const QDateTime& now)
{
    for (auto streak = m_streaks.begin(); streak != m_streaks.end();)
        streak = hasEnded(*streak, now) ? m_streaks.erase(streak) : std::next(streak);
}
