#pragma once

#include "notify/EventStatus.h"
#include "notify/EventType.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The record shared by every copy of one event.
class EventData {
public:
    EventData(EventType type, const QJsonObject& context, const QString& address, EventStatus status, int id,
              const QDateTime& eventTime, const QDateTime& deliveryTime);

    EventStatus status = EventStatus::Pending;
    EventType type = EventType::None;
    // Row id of the stored event; -1 until it is stored or read back.
    int id = -1;
    // "<scheme>://<scheme's own part>", empty until a subscriber is assigned.
    QString address;
    QDateTime eventTime;
    // Invalid until the event was delivered.
    QDateTime deliveryTime;
    QJsonObject context;
};
