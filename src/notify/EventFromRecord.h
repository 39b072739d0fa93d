#pragma once

#include "notify/Event.h"

// The event class of a stored record's type, over that record: a plain Event for the type None, a
// null pointer for a null record or a type that has no class.
QSharedPointer<Event> createEventFromRecord(const QSharedPointer<EventData>& data);
// The event class of a type over an empty record, to see what the type renders.
QSharedPointer<Event> createBlankEvent(EventType type);
