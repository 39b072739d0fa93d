#pragma once

#include "notify/Event.h"

// The index holds a series it did not hold before.
class NewSeriesReceivedEvent : public Event {
public:
    static inline const QString uidKey = QStringLiteral("uid");

    explicit NewSeriesReceivedEvent(const QString& seriesInstanceUid);
    explicit NewSeriesReceivedEvent(const QSharedPointer<EventData>& data);

    AmqpMessage amqpMessage() const override;
};
