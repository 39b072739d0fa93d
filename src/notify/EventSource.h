#pragma once

#include "notify/Event.h"

#include <QObject>

// Where producers raise events: the application owns one and hands it to them, and they emit
// sendEvent. Receivers (the subscription manager, which stores each event for its subscribers)
// connect with a queued or automatic connection, so raising an event never waits for its delivery.
class EventSource : public QObject {
    Q_OBJECT
public:
    // Also registers the meta type "Event" for queued connections.
    EventSource();

signals:
    void sendEvent(Event event);
};
