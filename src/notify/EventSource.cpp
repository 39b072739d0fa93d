#include "notify/EventSource.h"

EventSource* EventSource::instance()
{
    static EventSource* source = [] {
        qRegisterMetaType<Event>("Event");
        return new EventSource;
    }();
    return source;
}
