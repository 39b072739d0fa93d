#pragma once

#include "db/DbResult.h"
#include "db/ScheduleItem.h"

#include <QSharedPointer>
#include <QVector>

class SqlConnection;

// The maintenance schedule (TASKS_SCHEDULE), on the caller's connection. Updating or removing an
// id without a row succeeds.
class ScheduleItemDAO {
public:
    using Items = QVector<QSharedPointer<ScheduleItem>>;

    // The stored windows in the order of id, type, day and times.
    static DbResult<Items> selectStored(SqlConnection& connection);
    // While series indexed by an older program version remain, the window of the update-database
    // task: id -1, today from 00:00 to 23:59; not found otherwise.
    static DbResult<QSharedPointer<ScheduleItem>> selectUpdateDatabaseWindow(SqlConnection& connection);
    // The stored windows followed by the update-database window when there is one.
    static DbResult<Items> selectAll(SqlConnection& connection);
    static DbResult<QSharedPointer<ScheduleItem>> selectById(SqlConnection& connection, int id);
    // Inserts type, day and times; the database chooses the id, which is the result.
    static DbResult<int> insert(SqlConnection& connection, const ScheduleItem& item);
    // Rewrites type, day and times of the item's row.
    static DbStatus update(SqlConnection& connection, const ScheduleItem& item);
    static DbStatus remove(SqlConnection& connection, const ScheduleItem& item);
};
