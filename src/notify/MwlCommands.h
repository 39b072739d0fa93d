#pragma once

#include "notify/AmqpListener.h"

#include <QDomElement>
#include <QString>

// The worklist commands of the AMQP worklist feed, each over its command element.
namespace MwlCommands {

// A failure for good (the message itself is at fault), with its warning logged.
Amqp::MessageHandlerResult refused(qint64 deliveryTag, const QString& warning);

// Stores the "procedure" below the element, with a step for each "step" below it.
Amqp::MessageHandlerResult insert(const QDomElement& command, qint64 deliveryTag);
// Sets every step of the "accession_number" below the element to the status.
Amqp::MessageHandlerResult changeStatus(const QDomElement& command, qint64 deliveryTag, const QString& status,
                                        const QString& commandName);

}
