#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// What every transfer session (sender, receiver, archiver) shares: an id that is unique across all
// session kinds and across the process's restarts, and the time of its latest use.
class Context {
public:
    Context();
    virtual ~Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Whether the table of this kind drops idle sessions (see timeout).
    static constexpr bool expiresWhenIdle = false;

    // Milliseconds of idleness after which the session may be dropped; -1 never.
    virtual qint64 timeout() const { return -1; }

    qint64 id() const { return m_id; }
    // Milliseconds since the epoch of the creation or the latest lookup.
    qint64 lastAccess() const { return m_lastAccess.load(); }
    void touch(qint64 nowMs) { m_lastAccess.store(nowMs); }

private:
    const qint64 m_id;
    std::atomic<qint64> m_lastAccess;
};

// The session id of a route parameter; text that is not a decimal number gives 0, which never
// names a session.
qint64 sessionIdFromText(const QString& text);
