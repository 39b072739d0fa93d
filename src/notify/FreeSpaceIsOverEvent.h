#pragma once

#include "notify/StorageEvent.h"

// A storage has no free space left.
class FreeSpaceIsOverEvent : public StorageEvent {
public:
    FreeSpaceIsOverEvent(int storageId, const QString& storagePath);
    explicit FreeSpaceIsOverEvent(const QSharedPointer<EventData>& data);

    Email::Message emailMessage() const override;
};
