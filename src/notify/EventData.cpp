/*
 * Fills an event record from the constructor arguments, member by member; type, status and id are
 * taken as given.
 */
#include "notify/EventData.h"

EventData::EventData(EventType type, const QJsonObject& context, const QString& address, EventStatus status, int id,
                     const QDateTime& eventTime, const QDateTime& deliveryTime)
    : status(status),
      type(type),
      id(id),
      address(address),
      eventTime(eventTime),
      deliveryTime(deliveryTime),
      context(context)
{
}
