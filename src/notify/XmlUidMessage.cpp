/*
 * Builds the small XML body that carries one UID.
 */
#include "notify/XmlUidMessage.h"

AmqpMessage xmlUidMessage(const QString& routingKey, const QString& element, const QString& uid)
{
    // Both values go in by one arg() call, so a "%1" inside the UID text would stay as it is.
    return AmqpMessage{routingKey,
                       QStringLiteral("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><%1>  <uid>%2</uid></%1>")
                           .arg(element, uid.toHtmlEscaped())};
}
