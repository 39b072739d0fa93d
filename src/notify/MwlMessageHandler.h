#pragma once

#include "notify/AmqpListener.h"

// Applies one worklist command sent by an ordering system as XML: "mwl" (a new procedure with its
// steps), "mwl-missed" or "mwl-canceled" (every step of an accession number). Succeeds only when
// the command reached the database; a message that can never be applied fails for good.
Amqp::MessageHandlerResult MwlMessageHandler(qint64 deliveryTag, const QByteArray& body, const QByteArray& hash);
