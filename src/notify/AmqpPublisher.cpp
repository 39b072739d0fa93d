/*
 * Renders an event and publishes it through an AmqpConnection made for that one message, after
 * checking that publishing is enabled.
 */
#include "notify/AmqpPublisher.h"

#include "core/logging/LogStream.h"
#include "notify/AmqpConnection.h"
#include "notify/Event.h"
#include "notify/EventFromRecord.h"
#include "settings/ExchangeSettings.h"

#include <atomic>

bool AmqpPublisher::send(const Event& event, const QString& recipient)
{
    if (!ExchangeSettings::instance()->enabled()) {
        static std::atomic<bool> warned{false};
        // The exchange returns the old value, so only the first caller logs, even when several
        // threads send.
        if (!warned.exchange(true))
            logWarn(LogModuleTag::Notifications)
                << "AMQP events are not published while \"exchange/enabled\" is off; they are marked failed";
        return false;
    }
    AmqpConnection connection(AmqpConnectionParams::fromSettings());
    const AmqpMessage message = event.amqpMessage();
    amqp_table_t noHeaders{0, nullptr};
    return amqpPublish(connection, recipient, message.body, message.routingKey, messageHash(noHeaders));
}

bool AmqpPublisher::canDeliver(EventType type) const
{
    // A type that keeps the empty rendering of the base class has no routing key and is refused.
    const QSharedPointer<Event> event = createBlankEvent(type);
    return event && !event->amqpMessage().routingKey.isEmpty();
}
