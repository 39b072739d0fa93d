#pragma once

#include "notify/Event.h"
#include "notify/INotifySender.h"

#include <QMutex>
#include <QStringList>

// A sender for a scheme of the tests' own: records the recipients it was given and delivers every
// event type; it fails its first `failures` calls.
class RecordingSender : public INotifySender {
public:
    bool send(const Event& event, const QString& recipient) override
    {
        QMutexLocker lock(&mutex);
        calls << recipient + QLatin1Char(' ') + eventTypeToString(event.data()->type);
        return calls.size() > failures;
    }
    bool canDeliver(EventType) const override { return true; }

    QMutex mutex;
    QStringList calls;
    int failures = 0;
};
