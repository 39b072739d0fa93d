#pragma once

#include <QString>
#include <QtGlobal>

// Where an event stands in its delivery; stored as its number.
enum class EventStatus : quint8 {
    Pending = 0,
    Sent = 1,
    Failed = 2,
    // The result of an unknown text.
    Unknown = 255,
};

// "pending", "sent" or "failed" in any letter case; Unknown for any other text.
EventStatus eventStatusFromString(const QString& text);
// "pending", "sent", "failed", "unknown" for Unknown; empty for any other code.
QString eventStatusToString(EventStatus status);
