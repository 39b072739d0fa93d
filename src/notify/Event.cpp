/*
 * Holds the shared event record and gives the single event types their common helpers. Copies of
 * an event point to the same record, so a change made through one shows in all; the three
 * renderings return empty values until a type overrides them.
 */
#include "notify/Event.h"

#include "mail/MessageTextData.h"
#include "settings/ServicesSettings.h"

// The id -1 stands for a record without a row yet.
Event::Event(EventType type, const QJsonObject& context, const QString& address, const QDateTime& eventTime,
             const QDateTime& deliveryTime)
    : m_data(
        QSharedPointer<EventData>::create(type, context, address, EventStatus::Pending, -1, eventTime, deliveryTime))
{
}

Event::Event() : Event(EventType::None, QJsonObject(), QString(), QDateTime::currentDateTime(), QDateTime())
{
}

Event::Event(const QSharedPointer<EventData>& data) : m_data(data)
{
}

Event::~Event() = default;

Email::Message Event::emailMessage() const
{
    return Email::Message();
}

EventHttpRequest Event::httpRequest() const
{
    return EventHttpRequest();
}

AmqpMessage Event::amqpMessage() const
{
    return AmqpMessage();
}

QSharedPointer<EventData> Event::retyped(const QSharedPointer<EventData>& data, EventType type)
{
    // Changes the shared record itself, not a copy; null passes through.
    if (data)
        data->type = type;
    return data;
}

QString Event::contextText(const QString& key) const
{
    return m_data->context.value(key).toString();
}

QString Event::contextNumber(const QString& key) const
{
    // A missing key or a value that is not a whole number gives "0".
    return QString::number(m_data->context.value(key).toInt());
}

Email::Message Event::textMail(const QString& subject, const QString& body)
{
    Email::Message message;
    message.setSubject(subject);
    message.addPart(QSharedPointer<Email::MessageTextData>::create(body));
    return message;
}

QString Event::serverAeTitle()
{
    return ServicesSettings::instance()->aeTitle();
}
