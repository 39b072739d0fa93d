#pragma once

#include "db/DbResult.h"
#include "notify/Event.h"
#include "notify/SubscriptionMap.h"

#include <QList>
#include <QObject>
#include <QReadWriteLock>

#include <functional>

class SqlConnection;

// Who subscribed to which event type, stored in NOTIFICATION_SUBSCRIPTIONS and mirrored here, and
// the receiver of every raised event: it stores one pending row per subscriber of the event's type.
// The map is read on the thread that runs onEvent and changed on HTTP threads, so every reader and
// writer takes its lock.
class SubscriptionManager : public QObject {
    Q_OBJECT
public:
    // With the stored subscriptions. It lives on the thread that builds it, whose event loop runs
    // the events that arrive queued.
    SubscriptionManager();

    SubscriptionMap subscriptions() const;

    enum class SubscribeResult { Added, Refused, Failed };
    // Stores and adds the pair; a pair already held counts as added and is not stored twice.
    // Refused (nothing stored) when the address has no registered sender, its sender cannot deliver
    // the type (an "email://" subscriber of a type without an e-mail) or it holds a line break or an
    // angle bracket; Failed when the table refused it.
    SubscribeResult subscribe(EventType type, const QString& subscriber);
    // Removes the pairs of the type (None: any) and subscriber (empty: any) from the table and the
    // map: the number of pairs the map held, -1 when the table refused (also for None and "").
    int unsubscribe(EventType type, const QString& subscriber);
    // Renames a subscriber in the table, in a transaction of its own, and then in the map; false
    // when either address is empty or the new one is unsafe (see subscribe) or the table refused.
    bool renameSubscriber(const QString& newAddress, const QString& oldAddress);

    // Changes of the table made inside the caller's open transaction on `connection`, which `commit`
    // then ends: the map follows only when both succeed, and the lock is held throughout, so that no
    // reader sees the map ahead of or behind the table.
    // Gives the pairs of the old address the new one.
    bool moveSubscriber(SqlConnection& connection, const QString& newAddress, const QString& oldAddress,
                        const std::function<bool()>& commit);
    // Removes the address's pairs of the types.
    bool dropSubscriber(SqlConnection& connection, const QString& address, const QList<EventType>& types,
                        const std::function<bool()>& commit);

public slots:
    // Stores one pending row per subscriber of the event's type, each with a record of its own,
    // on the global thread pool; returns at once.
    void onEvent(Event event);

private:
    // Under the write lock: `writeTable`, then `commit`, then, only when both succeeded, `changeMap`.
    bool changeStored(const std::function<DbStatus()>& writeTable, const std::function<bool()>& commit,
                      const std::function<void(SubscriptionMap&)>& changeMap);
    // Whether the table change succeeded; a failure is logged.
    static bool storedOrLogged(const DbStatus& status);

    mutable QReadWriteLock m_lock;
    SubscriptionMap m_subscriptions;
};
