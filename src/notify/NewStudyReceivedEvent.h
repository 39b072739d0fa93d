#pragma once

#include "notify/Event.h"

// The index holds a study it did not hold before.
class NewStudyReceivedEvent : public Event {
public:
    static inline const QString uidKey = QStringLiteral("uid");

    explicit NewStudyReceivedEvent(const QString& studyInstanceUid);
    explicit NewStudyReceivedEvent(const QSharedPointer<EventData>& data);

    AmqpMessage amqpMessage() const override;
};
