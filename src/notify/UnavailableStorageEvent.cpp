/*
 * Hands StorageEvent the type of this event along with a storage's id and path or existing event
 * data. The mail text goes to storageMail with its three placeholders still open.
 */
#include "notify/UnavailableStorageEvent.h"

UnavailableStorageEvent::UnavailableStorageEvent(int storageId, const QString& storagePath)
    : StorageEvent(EventType::UnavailableStorage, storageId, storagePath)
{
}

UnavailableStorageEvent::UnavailableStorageEvent(const QSharedPointer<EventData>& data)
    : StorageEvent(data, EventType::UnavailableStorage)
{
}

Email::Message UnavailableStorageEvent::emailMessage() const
{
    return storageMail(QStringLiteral("Unavailable storage"),
                       QStringLiteral("Storage %1 (%2) is enabled, but unavailable on the server %3."));
}
