#pragma once

#include "notify/EventData.h"

#include <QSharedPointer>
#include <QVector>

class EventsFilter;

using EventRecords = QVector<QSharedPointer<EventData>>;

// The table NOTIFICATION_EVENTS: the queue between the producers of events and their delivery,
// one row per event and subscriber. Every operation takes a pooled connection of its own and
// returns false after a logged failure; none checks that a row was affected.
class EventDAO {
public:
    // One row with the event's status; with readBack the new row id goes into the event, with
    // currentTime the row's time is now instead of the event's.
    static bool insert(const QSharedPointer<EventData>& event, bool readBack, bool currentTime);
    static bool markSent(int id, const QDateTime& deliveryTime);
    static bool markFailed(int id);
    // Every failed row back to pending.
    static bool resetFailed();
    // The row back to pending, whatever its status.
    static bool resetOne(int id);
    static bool remove(int id);
    // Deletes the sent rows older than the configured lifetime.
    static bool removeOutdated();
    // One page of the rows that match the filter, in its order; a negative limit or offset leaves
    // that clause out. The total of matches goes to `total` when it is given, for a page past the
    // last match too.
    static bool find(EventRecords& events, const EventsFilter& filter, int* total, int limit, int offset);
    // Every pending row, newest event first.
    static bool selectPending(EventRecords& events);
    // The row of the id, or a null record when there is none (still true).
    static bool selectOne(int id, QSharedPointer<EventData>& event);
};
