#pragma once

#include "notify/StorageEvent.h"

// A storage has less free space left than the free-space checker's threshold.
class RunningOutFreeSpaceEvent : public StorageEvent {
public:
    static inline const QString freeSpaceKey = QStringLiteral("freeSpace");

    // freeSpaceMb: the free space the checker measured, in MiB.
    RunningOutFreeSpaceEvent(int storageId, int freeSpaceMb, const QString& storagePath);
    explicit RunningOutFreeSpaceEvent(const QSharedPointer<EventData>& data);

    Email::Message emailMessage() const override;
};
