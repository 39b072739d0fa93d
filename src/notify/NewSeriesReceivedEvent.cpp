/*
 * Keeps the series UID in the event's context under one key, from which the broker message reads
 * it, whether the event was just raised or comes from a stored record.
 */
#include "notify/NewSeriesReceivedEvent.h"

#include "notify/XmlUidMessage.h"

NewSeriesReceivedEvent::NewSeriesReceivedEvent(const QString& seriesInstanceUid)
    : Event(EventType::NewSeriesReceived, QJsonObject{{uidKey, seriesInstanceUid}}, QString(),
            QDateTime::currentDateTime(), QDateTime())
{
}

NewSeriesReceivedEvent::NewSeriesReceivedEvent(const QSharedPointer<EventData>& data)
    : Event(retyped(data, EventType::NewSeriesReceived))
{
}

AmqpMessage NewSeriesReceivedEvent::amqpMessage() const
{
    return xmlUidMessage(QStringLiteral("pacs_new_series_rk"), QStringLiteral("series"), contextText(uidKey));
}
