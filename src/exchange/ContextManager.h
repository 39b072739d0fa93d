#pragma once

#include "core/logging/LogStream.h"
#include "exchange/ExpiryTicker.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSharedPointer>

#include <memory>

// The untyped face of a session table.
class ContextManagerInternal {
public:
    virtual ~ContextManagerInternal() = default;
    virtual void remove(qint64 id) = 0;
};

// The table of the sessions of one kind, owned by the application. The table holds one reference to each
// session, every request that looks one up holds another while it works on it. A session ends
// when its last reference goes; a removal drops the table's reference after releasing the table
// lock, so a session whose end waits (a sender stopping its upload) never holds up lookups.
template <class T>
class ContextManager : public ContextManagerInternal {
public:
    static constexpr int expiryIntervalMs = 1000;

    // Sessions of a kind that expires when idle are checked every expiryIntervalMs.
    ContextManager()
    {
        if (T::expiresWhenIdle)
            m_ticker = std::make_unique<ExpiryTicker>(expiryIntervalMs,
                                                      [this] { removeExpired(QDateTime::currentMSecsSinceEpoch()); });
    }
    ContextManager(const ContextManager&) = delete;
    ContextManager& operator=(const ContextManager&) = delete;

    // A new session in its initial state, already in the table.
    QSharedPointer<T> create()
    {
        QSharedPointer<T> session = QSharedPointer<T>::create();
        QMutexLocker lock(&m_mutex);
        m_sessions.insert(session->id(), session);
        return session;
    }

    // The session with the id, its last access set to now; empty when there is none.
    QSharedPointer<T> get(qint64 id)
    {
        QMutexLocker lock(&m_mutex);
        const QSharedPointer<T> session = m_sessions.value(id);
        if (session)
            session->touch(QDateTime::currentMSecsSinceEpoch());
        return session;
    }

    void remove(qint64 id) override
    {
        QSharedPointer<T> removed;
        {
            QMutexLocker lock(&m_mutex);
            removed = m_sessions.take(id);
        }
    }

    // A snapshot of the live sessions.
    QList<QSharedPointer<T>> sessions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sessions.values();
    }

    // Removes every session whose last access plus its time-out lies before `nowMs`; the sessions
    // end after the table lock is released.
    void removeExpired(qint64 nowMs)
    {
        QList<QSharedPointer<T>> expired;
        {
            QMutexLocker lock(&m_mutex);
            for (auto it = m_sessions.begin(); it != m_sessions.end();) {
                const qint64 timeout = it.value()->timeout();
                if (timeout >= 0 && it.value()->lastAccess() + timeout < nowMs) {
                    logInfo(LogModuleTag::Http) << "Transfer session #" << it.key() << " expired";
                    expired << it.value();
                    it = m_sessions.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

private:
    mutable QMutex m_mutex;
    QHash<qint64, QSharedPointer<T>> m_sessions;
    std::unique_ptr<ExpiryTicker> m_ticker;
};
