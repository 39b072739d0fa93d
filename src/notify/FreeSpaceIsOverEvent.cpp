/*
 * Gives the out-of-space event its type and mail texts and leaves the rest to StorageEvent, for a
 * newly raised event as for one over a stored record.
 */
#include "notify/FreeSpaceIsOverEvent.h"

FreeSpaceIsOverEvent::FreeSpaceIsOverEvent(int storageId, const QString& storagePath)
    : StorageEvent(EventType::FreeSpaceIsOver, storageId, storagePath)
{
}

FreeSpaceIsOverEvent::FreeSpaceIsOverEvent(const QSharedPointer<EventData>& data)
    : StorageEvent(data, EventType::FreeSpaceIsOver)
{
}

Email::Message FreeSpaceIsOverEvent::emailMessage() const
{
    return storageMail(QStringLiteral("The server storage has run out of space"),
                       QStringLiteral("Free space ends in storage %1 (%2) on the server %3."));
}
