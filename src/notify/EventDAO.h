#pragma once

#include "db/DbResult.h"
#include "notify/EventData.h"

#include <QSharedPointer>
#include <QVector>

class EventsFilter;
class SqlConnection;

using EventRecords = QVector<QSharedPointer<EventData>>;

// The table NOTIFICATION_EVENTS: the queue between the producers of events and their delivery,
// one row per event and subscriber. Every operation runs on the caller's connection and hands its
// failure back; none checks that a row was affected.
class EventDAO {
public:
    // One page of matches and the total of matches, for a page past the last match too.
    struct Page {
        EventRecords events;
        int total = 0;
    };

    // One row with the event's status; the new row's id. With currentTime the row's time is now
    // instead of the event's.
    static DbResult<int> insert(SqlConnection& connection, const EventData& event, bool currentTime);
    static DbStatus markSent(SqlConnection& connection, int id, const QDateTime& deliveryTime);
    static DbStatus markFailed(SqlConnection& connection, int id);
    // Every failed row back to pending.
    static DbStatus resetFailed(SqlConnection& connection);
    // The row back to pending, whatever its status.
    static DbStatus resetOne(SqlConnection& connection, int id);
    static DbStatus remove(SqlConnection& connection, int id);
    // Deletes the sent rows older than the configured lifetime.
    static DbStatus removeOutdated(SqlConnection& connection);
    // One page of the rows that match the filter, in its order; a negative limit or offset leaves
    // that clause out.
    static DbResult<Page> find(SqlConnection& connection, const EventsFilter& filter, int limit, int offset);
    // Every pending row, newest event first.
    static DbResult<EventRecords> selectPending(SqlConnection& connection);
    // The row of the id; not found when there is none.
    static DbResult<QSharedPointer<EventData>> selectOne(SqlConnection& connection, int id);
};
