#pragma once

#include "notify/Event.h"

// The mail an administrator sends to try the SMTP settings.
class TestEmailEvent : public Event {
public:
    TestEmailEvent();
    explicit TestEmailEvent(const QSharedPointer<EventData>& data);

    Email::Message emailMessage() const override;
};
