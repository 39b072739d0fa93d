#pragma once

#include "core/IStoppable.h"
#include "notify/EventDAO.h"

#include <QReadWriteLock>

// One delivery pass over the pending events, newest first: each goes to the sender of its
// address's scheme, tried up to `attempts` times in a row, and is marked sent or failed. A reload
// asked for during the pass makes it read the pending rows again before its next row.
class ProcessEventsThread : public IStoppable {
    Q_OBJECT
public:
    ProcessEventsThread(int attempts, QObject* parent);

    void requestReload();
    // Asks a running pass to end after the row in hand.
    void requestStop();

protected:
    void run() override;

private:
    bool stopFlag() const;
    // Takes a pending reload: true when one was asked for.
    bool takeReload();
    void deliver(const QSharedPointer<EventData>& record) const;
    // Replaces the list with the pending rows; false (and an empty list) after a logged failure.
    static bool selectPending(EventRecords& pending);
    // Stores the outcome of a delivery, logging a failure to store it.
    static void markDelivery(int id, bool sent);

    const int m_attempts;
    mutable QReadWriteLock m_stopLock;
    bool m_stop = false;
    QReadWriteLock m_reloadLock;
    bool m_reload = false;
};
