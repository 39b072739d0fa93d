#include "notify/NewSeriesReceivedEvent.h"

NewSeriesReceivedEvent::NewSeriesReceivedEvent(const QString& seriesInstanceUid)
    : Event(EventType::NewSeriesReceived, QJsonObject{{uidKey, seriesInstanceUid}}, QString(),
            QDateTime::currentDateTime(), QDateTime())
{
}
