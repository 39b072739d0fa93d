#include "notify/EventSource.h"

#include "notify/SubscriptionManager.h"

EventSource* EventSource::instance()
{
    static EventSource* source = [] {
        qRegisterMetaType<Event>("Event");
        auto* created = new EventSource;
        connect(created, &EventSource::sendEvent, SubscriptionManager::instance(), &SubscriptionManager::onEvent);
        return created;
    }();
    return source;
}
