#include "notify/ProcessEventsThread.h"

#include "core/logging/LogStream.h"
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
        QWriteLocker lock(&m_reloadLock);
        m_reload = false;
    }
    QWriteLocker lock(&m_stopLock);
    m_stop = true;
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
    bool read = EventDAO::selectPending(pending);
    for (int row = 0; read && row < pending.size() && !stopFlag(); ++row) {
        if (row > 0 && takeReload()) {
            pending.clear();
            read = EventDAO::selectPending(pending);
            row = -1;
            continue;
        }
        deliver(pending.at(row));
    }
    takeReload();
    QWriteLocker lock(&m_stopLock);
    m_stop = false;
}

void ProcessEventsThread::deliver(const QSharedPointer<EventData>& record) const
{
    const QSharedPointer<Event> event = createEventFromRecord(record);
    if (!event || record->type == EventType::None) {
        logError(LogModuleTag::Notifications) << "Unable to process event with id " << record->id;
        EventDAO::markFailed(record->id);
        return;
    }
    QString recipient;
    const QSharedPointer<INotifySender> sender = findSender(record->address, &recipient);
    if (!sender) {
        logError(LogModuleTag::Notifications) << "Could not find sender entity for address: " << record->address;
        EventDAO::markFailed(record->id);
        return;
    }
    for (int attempt = 0; attempt < m_attempts; ++attempt) {
        if (sender->send(*event, recipient)) {
            EventDAO::markSent(record->id, QDateTime::currentDateTime());
            return;
        }
    }
    logError(LogModuleTag::Notifications) << QStringLiteral("Event (type '%1') delivery error to %2.")
                                                 .arg(eventTypeToString(record->type), record->address);
    EventDAO::markFailed(record->id);
}
