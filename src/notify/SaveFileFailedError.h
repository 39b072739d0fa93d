#pragma once

#include "notify/Event.h"

// A received or converted object could not be saved.
class SaveFileFailedError : public Event {
public:
    static inline const QString fileNameKey = QStringLiteral("fileName");
    static inline const QString errorMessageKey = QStringLiteral("errorMessage");

    // Empty texts are stored as "Unknown" and "Something went wrong".
    SaveFileFailedError(const QString& fileName, const QString& errorMessage);
    explicit SaveFileFailedError(const QSharedPointer<EventData>& data);

    Email::Message emailMessage() const override;
};
