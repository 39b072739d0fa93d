#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

// Slows down password guessing per client address: after a few failed logins in a row (each
// within a minute of the one before), the address must wait before its next attempt, twice as
// long after every further failure. An attempt counts as a failure from its start, before its
// password is checked, so that attempts sent at once can't all pass while the first are checked;
// a successful login clears the address's record.
class LoginThrottle {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int freeFailures = 4;
    static constexpr qint64 streakGapSeconds = 60;
    static constexpr qint64 longestDelaySeconds = 300;

    explicit LoginThrottle(Clock clock = &QDateTime::currentDateTimeUtc) : m_clock(std::move(clock)) { }
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // Seconds to wait after that many failures in a row: none for the first few, then 1, 2, 4...
    // up to the longest delay.
    static qint64 delayAfter(int failures);

    // Seconds the address must still wait before it may try again; 0 when it may try now.
    qint64 secondsToWait(const QString& address);
    // Like secondsToWait; when that is 0 the attempt begins and counts as a failure at once.
    qint64 beginAttempt(const QString& address);
    void recordSuccess(const QString& address);

private:
    struct Streak {
        int failures = 0;
        QDateTime lastFailure;
    };

    qint64 waitOf(const QString& address, const QDateTime& now) const;
    bool hasEnded(const Streak& streak, const QDateTime& now) const;
    void forgetEndedStreaks(const QDateTime& now);

    Clock m_clock;
    QMutex m_mutex;
    QHash<QString, Streak> m_streaks;
};
