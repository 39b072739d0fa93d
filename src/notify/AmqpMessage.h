#pragma once

#include <QString>

// The AMQP rendering of an event: where it is routed and what it says.
struct AmqpMessage {
    QString routingKey;
    QString body;
};
