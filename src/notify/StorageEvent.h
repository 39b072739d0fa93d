#pragma once

#include "notify/Event.h"

// The events about one storage: its id and path in the context.
class StorageEvent : public Event {
public:
    static inline const QString storageIdKey = QStringLiteral("storageId");
    static inline const QString storagePathKey = QStringLiteral("storagePath");

protected:
    StorageEvent(EventType type, int storageId, const QString& storagePath, QJsonObject context = QJsonObject());
    StorageEvent(const QSharedPointer<EventData>& data, EventType type);

    // The mail whose body names the storage as %1 (id) and %2 (path) and the server as %3.
    Email::Message storageMail(const QString& subject, const QString& bodyFormat) const;
};
