#pragma once

#include <QString>
#include <QtGlobal>

// What an event tells about; stored as its number.
enum class EventType : quint8 {
    TestEmail = 0,
    SaveFileFailed = 1,
    RunningOutFreeSpace = 2,
    FreeSpaceIsOver = 3,
    UnavailableStorage = 4,
    MwlStatusChanged = 5,
    NewStudyReceived = 6,
    NewSeriesReceived = 7,
    // The type of a default-built event, and "any type" where a type filter is taken.
    None = 255,
};

// Number of event types; their codes run from 0 up to this.
constexpr int eventTypeCount = 8;

// The type's text ("test", "save-file-failed", ...); empty for a code without one.
QString eventTypeToString(EventType type);
// The type of a text in any letter case; None for an unknown text.
EventType eventTypeFromString(const QString& text);
