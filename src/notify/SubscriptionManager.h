#pragma once

#include "notify/Event.h"
#include "notify/SubscriptionMap.h"

#include <QObject>
#include <QReadWriteLock>

// Who subscribed to which event type, stored in NOTIFICATION_SUBSCRIPTIONS and mirrored here, and
// the receiver of every raised event: it stores one pending row per subscriber of the event's type.
// The map is read on the thread that runs onEvent and changed on HTTP threads, so every reader and
// writer takes its lock.
class SubscriptionManager : public QObject {
    Q_OBJECT
public:
    // Created on first use with the stored subscriptions; it lives on the application's main thread
    // whichever thread asks first, so queued events always reach a running event loop.
    static SubscriptionManager* instance();

    SubscriptionMap subscriptions() const;

    enum class SubscribeResult { Added, Refused, Failed };
    // Stores and adds the pair. Refused (nothing stored) when the address has no registered sender,
    // its sender cannot deliver the type (an "email://" subscriber of a type without an e-mail) or
    // it holds a line break or an angle bracket; Failed when the table refused it.
    SubscribeResult subscribe(EventType type, const QString& subscriber);
    // Removes the pairs of the type (None: any) and subscriber (empty: any) from the table and the
    // map: the number of pairs the map held, -1 when the table refused (also for None and "").
    int unsubscribe(EventType type, const QString& subscriber);
    void replaceSubscriptions(const SubscriptionMap& map);
    // Renames a subscriber in the table, then reloads the map from it; false when either fails.
    bool renameSubscriber(const QString& newAddress, const QString& oldAddress);

public slots:
    // Stores one pending row per subscriber of the event's type, each with a record of its own,
    // on the global thread pool; returns at once.
    void onEvent(Event event);

private:
    SubscriptionManager() = default;

    mutable QReadWriteLock m_lock;
    SubscriptionMap m_subscriptions;
};
