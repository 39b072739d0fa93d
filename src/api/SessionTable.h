#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

// One logged-in client of the administration service.
struct AdminSession {
    QString sid;
    QDateTime expiresAt;  // valid while the current time is before it
};

// The administration sessions, at most one per client address, kept in memory only (a restart
// ends them all). Each operation holds the table's mutex for its whole work. Lifetimes are passed
// in by the callers, who read them from the settings at each use.
class SessionTable {
public:
    using Clock = std::function<QDateTime()>;

    explicit SessionTable(Clock clock = &QDateTime::currentDateTimeUtc) : m_clock(std::move(clock)) { }
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    // Stores a session for the address, replacing the one it had.
    void addSession(const QString& address, const QString& sid, int lifetimeSeconds);
    // Whether the address holds that sid and it has not expired; a match extends the session.
    bool checkSession(const QString& address, const QString& sid, int lifetimeSeconds);
    // Ends the sessions of every address but the one given.
    void endSessionsExcept(const QString& address);

private:
    Clock m_clock;
    QMutex m_mutex;
    QHash<QString, AdminSession> m_sessions;
};
