#include "notify/RunningOutFreeSpaceEvent.h"

RunningOutFreeSpaceEvent::RunningOutFreeSpaceEvent(int storageId, int freeSpaceMb, const QString& storagePath)
    : StorageEvent(EventType::RunningOutFreeSpace, storageId, storagePath, QJsonObject{{freeSpaceKey, freeSpaceMb}})
{
}

RunningOutFreeSpaceEvent::RunningOutFreeSpaceEvent(const QSharedPointer<EventData>& data)
    : StorageEvent(data, EventType::RunningOutFreeSpace)
{
}

Email::Message RunningOutFreeSpaceEvent::emailMessage() const
{
    // The free space is a fourth value after the three the storage mail fills in the same pass.
    return storageMail(QStringLiteral("The server is running out of free space"),
                       QStringLiteral("The free space in storage %1 (%2) on the server %3 is running out. "
                                      "Remaining space: %4 MB.")
                           .replace(QStringLiteral("%4"), contextNumber(freeSpaceKey)));
}
