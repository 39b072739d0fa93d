#pragma once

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
