#include "notify/Event.h"

Event::Event(EventType type, const QJsonObject& context, const QString& address, const QDateTime& eventTime,
             const QDateTime& deliveryTime)
    : m_data(QSharedPointer<EventData>::create(type, context, address, EventStatus::Pending, -1, eventTime,
                                               deliveryTime))
{
}

Event::Event() : Event(EventType::None, QJsonObject(), QString(), QDateTime::currentDateTime(), QDateTime())
{
}

Event::~Event() = default;
