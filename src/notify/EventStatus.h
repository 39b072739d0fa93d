#pragma once

#include <QtGlobal>

// Where an event stands in its delivery; stored as its number.
enum class EventStatus : quint8 {
    Pending = 0,
    Sent = 1,
    Failed = 2,
};
