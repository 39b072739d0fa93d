/*
 * Gives the storage events their common context and mail. The constructor adds the id and path to
 * whatever context the derived event passes, and the mail reads them back.
 */
#include "notify/StorageEvent.h"

namespace {

QJsonObject withStorage(QJsonObject context, int storageId, const QString& storagePath)
{
    // Inserting replaces an existing value, so these two arguments win over equal keys in the
    // given context.
    context.insert(StorageEvent::storageIdKey, storageId);
    context.insert(StorageEvent::storagePathKey, storagePath);
    return context;
}

}  // namespace

StorageEvent::StorageEvent(EventType type, int storageId, const QString& storagePath, QJsonObject context)
    : Event(type, withStorage(std::move(context), storageId, storagePath), QString(), QDateTime::currentDateTime(),
            QDateTime())
{
}

StorageEvent::StorageEvent(const QSharedPointer<EventData>& data, EventType type) : Event(retyped(data, type))
{
}

Email::Message StorageEvent::storageMail(const QString& subject, const QString& bodyFormat) const
{
    // All three places are filled in one pass, so a path containing "%3" is kept as it is.
    return textMail(subject, bodyFormat.arg(contextNumber(storageIdKey), contextText(storagePathKey), serverAeTitle()));
}
