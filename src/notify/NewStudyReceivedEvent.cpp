/*
 * Puts the study UID into the event's context, and the broker message is made from that context
 * alone, so raised and stored events share one path.
 */
#include "notify/NewStudyReceivedEvent.h"

#include "notify/XmlUidMessage.h"

NewStudyReceivedEvent::NewStudyReceivedEvent(const QString& studyInstanceUid)
    : Event(EventType::NewStudyReceived, QJsonObject{{uidKey, studyInstanceUid}}, QString(),
            QDateTime::currentDateTime(), QDateTime())
{
}

NewStudyReceivedEvent::NewStudyReceivedEvent(const QSharedPointer<EventData>& data)
    : Event(retyped(data, EventType::NewStudyReceived))
{
}

AmqpMessage NewStudyReceivedEvent::amqpMessage() const
{
    return xmlUidMessage(QStringLiteral("pacs_new_study_rk"), QStringLiteral("study"), contextText(uidKey));
}
