#include "notify/NewStudyReceivedEvent.h"

NewStudyReceivedEvent::NewStudyReceivedEvent(const QString& studyInstanceUid)
    : Event(EventType::NewStudyReceived, QJsonObject{{uidKey, studyInstanceUid}}, QString(),
            QDateTime::currentDateTime(), QDateTime())
{
}
