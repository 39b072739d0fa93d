#pragma once

#include "db/ScheduleItem.h"

#include <QSharedPointer>
#include <QVector>

// The maintenance schedule (TASKS_SCHEDULE). Every operation takes a pooled connection of its own
// and returns false after a logged failure; updating or removing an id without a row succeeds.
class ScheduleItemDAO {
public:
    // Appends the stored windows in the order of id, type, day and times (the list is not
    // cleared). While series indexed by an older program version remain, one more window follows:
    // id -1, update of database entities, today from 00:00 to 23:59. A failed count keeps the
    // stored windows appended and gives false.
    static bool selectAll(QVector<QSharedPointer<ScheduleItem>>& items);
    // `item` becomes a new record when the row exists and stays as it was otherwise.
    static bool selectById(int id, QSharedPointer<ScheduleItem>& item);
    // Inserts type, day and times; the database chooses the id, which goes to newId.
    static bool insert(const ScheduleItem& item, int& newId);
    // Rewrites type, day and times of the item's row.
    static bool update(const ScheduleItem& item);
    static bool remove(const ScheduleItem& item);
};
