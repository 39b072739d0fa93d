#pragma once

#include "notify/INotifySender.h"

// Publishes the AMQP rendering of an event to the exchange named by the subscriber address
// ("amqp://EXCHANGE"), one connection per message, with the broker settings read afresh.
class AmqpPublisher : public INotifySender {
public:
    // False without any network use while AMQP publishing is switched off ("exchange/enabled"):
    // the event is not delivered, so it must not count as sent.
    bool send(const Event& event, const QString& recipient) override;
    // The types that render an AMQP message.
    bool canDeliver(EventType type) const override;
};
