#pragma once

#include "notify/EventType.h"

#include <QString>

class Event;

// Delivers events to the subscribers of one address scheme. Implementations keep no per-call state.
class INotifySender {
public:
    virtual ~INotifySender() = default;

    // True when the event reached the recipient (the address's part after "://").
    virtual bool send(const Event& event, const QString& recipient) = 0;
    // Whether events of the type have a rendering this sender can deliver; subscriptions of other
    // types are refused rather than delivered empty.
    virtual bool canDeliver(EventType type) const = 0;
};
