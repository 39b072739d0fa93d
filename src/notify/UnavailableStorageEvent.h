#pragma once

#include "notify/StorageEvent.h"

// A storage is enabled but cannot be reached.
class UnavailableStorageEvent : public StorageEvent {
public:
    UnavailableStorageEvent(int storageId, const QString& storagePath);
    explicit UnavailableStorageEvent(const QSharedPointer<EventData>& data);

    Email::Message emailMessage() const override;
};
