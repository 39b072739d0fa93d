/*
 * Registers Event by name, so Qt can copy it into queued calls.
 */
#include "notify/EventSource.h"

EventSource::EventSource()
{
    qRegisterMetaType<Event>("Event");
}
