/*
 * Works through the pending events on a thread of its own, turning each record back into an event
 * and handing it to the sender found for its address. Other threads steer the pass through two
 * flags, each behind its own lock, which the loop looks at between rows. Each database step opens
 * its own connection.
 */
#include "notify/ProcessEventsThread.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "notify/EventFromRecord.h"
#include "notify/SenderRegistry.h"

ProcessEventsThread::ProcessEventsThread(int attempts, QObject* parent) : IStoppable(parent), m_attempts(attempts)
{
}

void ProcessEventsThread::requestReload()
{
    QWriteLocker lock(&m_reloadLock);
    m_reload = true;
}

void ProcessEventsThread::requestStop()
{
    {
        // Dropped first, so that a stopping pass does not read the rows again. The inner scope
        // frees this lock before the stop lock is taken, so the two are not held together.
        QWriteLocker lock(&m_reloadLock);
        m_reload = false;
    }
    QWriteLocker lock(&m_stopLock);
    m_stop = true;
    // Emitted with the stop lock still held, so a directly connected slot must not take that lock.
    emit stopRequested();
}

bool ProcessEventsThread::stopFlag() const
{
    QReadLocker lock(&m_stopLock);
    return m_stop;
}

bool ProcessEventsThread::takeReload()
{
    QWriteLocker lock(&m_reloadLock);
    const bool asked = m_reload;
    m_reload = false;
    return asked;
}

void ProcessEventsThread::run()
{
    EventRecords pending;
    bool read = selectPending(pending);
    for (int row = 0; read && row < pending.size() && !stopFlag(); ++row) {
        // Row 0 comes straight from a fresh read, so a reload waits until one row was handled;
        // repeated requests therefore cannot keep the pass from advancing.
        if (row > 0 && takeReload()) {
            read = selectPending(pending);
            // The loop's increment turns -1 into 0, the first row of the new list. After a failed
            // read the loop condition ends the pass instead.
            row = -1;
            continue;
        }
        deliver(pending.at(row));
    }
    takeReload();
    // Cleared at the end and not at the start, so a stop asked for before the loop begins still
    // keeps the first row from being delivered.
    QWriteLocker lock(&m_stopLock);
    m_stop = false;
}

bool ProcessEventsThread::selectPending(EventRecords& pending)
{
    SqlConnection connection;
    DbResult<EventRecords> selected = EventDAO::selectPending(connection);
    if (!selected) {
        logError(LogModuleTag::Notifications) << "Pending events were not read: " << selected.error().text();
        pending.clear();
        return false;
    }
    pending = std::move(selected).value();
    return true;
}

void ProcessEventsThread::markDelivery(int id, bool sent)
{
    SqlConnection connection;
    const DbStatus marked = sent ? EventDAO::markSent(connection, id, QDateTime::currentDateTime())
                                 : EventDAO::markFailed(connection, id);
    if (!marked)
        logError(LogModuleTag::Notifications)
            << "The delivery status of event " << id << " was not stored: " << marked.error().text();
}

void ProcessEventsThread::deliver(const QSharedPointer<EventData>& record) const
{
    const QSharedPointer<Event> event = createEventFromRecord(record);
    if (!event || record->type == EventType::None) {
        logError(LogModuleTag::Notifications) << "Unable to process event with id " << record->id;
        markDelivery(record->id, false);
        return;
    }
    QString recipient;
    const QSharedPointer<INotifySender> sender = findSender(record->address, &recipient);
    if (!sender) {
        logError(LogModuleTag::Notifications) << "Could not find sender entity for address: " << record->address;
        markDelivery(record->id, false);
        return;
    }
    // With 3 attempts, a sender that fails twice and then succeeds marks the event sent. With 0
    // attempts nothing is sent and the event is marked failed.
    for (int attempt = 0; attempt < m_attempts; ++attempt) {
        if (sender->send(*event, recipient)) {
            markDelivery(record->id, true);
            return;
        }
    }
    logError(LogModuleTag::Notifications) << QStringLiteral("Event (type '%1') delivery error to %2.")
                                                 .arg(eventTypeToString(record->type), record->address);
    markDelivery(record->id, false);
}
