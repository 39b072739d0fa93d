#pragma once

#include "notify/Event.h"

// A modality started, completed or discontinued a worklist step.
class MwlStatusChangedEvent : public Event {
public:
    static inline const QString accessionIdKey = QStringLiteral("accessionId");
    static inline const QString studyUidKey = QStringLiteral("studyUID");
    static inline const QString statusKey = QStringLiteral("status");

    MwlStatusChangedEvent(const QString& accessionNumber, const QString& studyInstanceUid, const QString& status);
    explicit MwlStatusChangedEvent(const QSharedPointer<EventData>& data);

    // Tells a RIS on the broker the step's accession number and its new status.
    AmqpMessage amqpMessage() const override;
};
