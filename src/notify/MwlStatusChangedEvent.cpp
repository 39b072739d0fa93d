#include "notify/MwlStatusChangedEvent.h"

MwlStatusChangedEvent::MwlStatusChangedEvent(const QString& accessionNumber, const QString& studyInstanceUid,
                                             const QString& status)
    : Event(EventType::MwlStatusChanged,
            QJsonObject{{accessionIdKey, accessionNumber}, {studyUidKey, studyInstanceUid}, {statusKey, status}},
            QString(), QDateTime::currentDateTime(), QDateTime())
{
}

MwlStatusChangedEvent::MwlStatusChangedEvent(const QSharedPointer<EventData>& data)
    : Event(retyped(data, EventType::MwlStatusChanged))
{
}
