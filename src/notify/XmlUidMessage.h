#pragma once

#include "notify/AmqpMessage.h"

// The AMQP message of a new study or series: "<?xml ...?><element>  <uid>UID</uid></element>", the
// UID escaped for XML.
AmqpMessage xmlUidMessage(const QString& routingKey, const QString& element, const QString& uid);
