#pragma once

#include "notify/Event.h"

#include <QObject>

// The one place where producers anywhere in the archive raise events: they emit sendEvent on the
// process-wide object. Receivers connect with a queued or automatic connection, so raising an
// event never waits for its delivery.
class EventSource : public QObject {
    Q_OBJECT
public:
    // Created on first use, from any thread; also registers the meta type "Event" and connects the
    // signal to the subscription manager, which stores the event for its subscribers.
    static EventSource* instance();

signals:
    void sendEvent(Event event);

private:
    EventSource() = default;
};
