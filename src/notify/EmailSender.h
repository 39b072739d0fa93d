#pragma once

#include "notify/INotifySender.h"

// Sends the e-mail rendering of an event through the configured SMTP server, one connection per
// message, within 30 s.
class EmailSender : public INotifySender {
public:
    // False without contacting anyone when SMTP is not configured or the recipient is refused.
    bool send(const Event& event, const QString& recipient) override;
    // The types that render an e-mail.
    bool canDeliver(EventType type) const override;
};
