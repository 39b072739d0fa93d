/*
 * Reads and writes the rows of TASKS_SCHEDULE, and adds one window that is worked out and not
 * stored. Both row selections go through one shared helper that builds a fresh ScheduleItem for
 * each row, while the writes bind an item's fields to a fixed statement. The full list is the
 * stored rows plus a window for today, present while SERIES_STATUSES counts rows below the current
 * index version. Failures travel back as results with a text naming what was attempted, and
 * nothing is remembered between calls.
 */
#include "db/ScheduleItemDAO.h"

#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QDate>

namespace {

const QString selectAllStatement = QStringLiteral(
    "SELECT  ID,  TASK_TYPE,  DAY_OF_WEEK,  START_TIME,  END_TIME FROM TASKS_SCHEDULE ORDER BY  ID,  TASK_TYPE,  "
    "DAY_OF_WEEK,  START_TIME,  END_TIME");
const QString countDeprecatedStatement
    = QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < :version;");
const QString selectByIdStatement = QStringLiteral(
    "SELECT  ID,  TASK_TYPE,  DAY_OF_WEEK,  START_TIME,  END_TIME FROM  TASKS_SCHEDULE WHERE  ID = :id");
// The id is %1 and not a bound value because it is SQL text chosen for the driver, which insert()
// fills in. The bound names differ from those of the update statement, so each text must change
// together with its own list of values.
const QString scheduleItemInsertStatement = QStringLiteral(
    "INSERT  INTO  TASKS_SCHEDULE (ID,  TASK_TYPE,  DAY_OF_WEEK,  START_TIME,  END_TIME) VALUES ( %1, :task_type, "
    ":day_of_week, :start_time, :end_time)");
const QString scheduleItemUpdateStatement = QStringLiteral(
    "UPDATE  TASKS_SCHEDULE SET  TASK_TYPE = :task_type,  DAY_OF_WEEK = :day,  START_TIME = :start,  END_TIME = :end "
    "WHERE  ID = :id");
const QString scheduleItemRemoveStatement = QStringLiteral("DELETE FROM TASKS_SCHEDULE WHERE ID = :id");

// Series indexed before this version are re-read by the update-database task.
constexpr int currentIndexMajor = 2;
constexpr int currentIndexMinor = 11;
const QTime wholeDayStart(0, 0);
const QTime wholeDayEnd(23, 59);

QSharedPointer<ScheduleItem> readItem(const SqlColumns& row)
{
    auto item = QSharedPointer<ScheduleItem>::create();
    item->id = row.number("ID");
    // Narrowed first to qint8, the type beneath the enum, so a stored -1 comes back as None. A
    // number without a name, such as 7, is kept as it is and not turned into None.
    item->taskType = static_cast<ScheduleItem::TaskType>(static_cast<qint8>(row.number("TASK_TYPE")));
    item->dayOfWeek = static_cast<qint16>(row.number("DAY_OF_WEEK"));
    // A NULL column becomes an invalid QTime, which timeValue() turns back into NULL when the item
    // is written.
    item->startTime = row.value("START_TIME").toTime();
    item->endTime = row.value("END_TIME").toTime();
    return item;
}

// Times go in as times; a time that is not valid is stored as NULL.
QVariant timeValue(const QTime& time)
{
    return time.isValid() ? QVariant(time) : QVariant(QVariant::Time);
}

// No row gives an empty list and counts as success; selectById() alone turns that into not found.
// When reading fails midway the items gathered so far are dropped, so part of the schedule is not
// taken for the whole.
DbResult<ScheduleItemDAO::Items> selectScheduleItems(SqlConnection& connection, const QString& sql,
                                                     const SqlStatement::Binder& bind, const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, bind, attempted);
    if (!run)
        return run.passOn<ScheduleItemDAO::Items>();
    ScheduleItemDAO::Items items;
    const DbStatus read = SqlStatement::readRows(
        connection, **run, [&items](const SqlColumns& row) { items.append(readItem(row)); }, attempted);
    if (!read)
        return read.passOn<ScheduleItemDAO::Items>();
    return items;
}

// The window of the update-database task while older index entries remain.
QSharedPointer<ScheduleItem> updateDatabaseItem()
{
    auto item = QSharedPointer<ScheduleItem>::create();
    item->taskType = ScheduleItem::UpdateDatabase;
    // Qt counts days from 1 for Monday to 7 for Sunday, the schedule from 0 to 6, so a Wednesday
    // goes from 3 to 2. The day is read at each call, so a window kept past midnight names the day
    // before.
    item->dayOfWeek = static_cast<qint16>(QDate::currentDate().dayOfWeek() - 1);
    item->startTime = wholeDayStart;
    item->endTime = wholeDayEnd;
    return item;
}

}  // namespace

DbResult<ScheduleItemDAO::Items> ScheduleItemDAO::selectStored(SqlConnection& connection)
{
    return selectScheduleItems(connection, selectAllStatement, SqlStatement::Binder(),
                               QStringLiteral("selecting the schedule"));
}

DbResult<QSharedPointer<ScheduleItem>> ScheduleItemDAO::selectUpdateDatabaseWindow(SqlConnection& connection)
{
    // The two numbers are joined as text, 2 and 11 giving "2.11", and bound as that text.
    const QString version = QStringLiteral("%1.%2").arg(currentIndexMajor).arg(currentIndexMinor);
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, countDeprecatedStatement,
                                                       SqlStatement::named({{QStringLiteral(":version"), version}}),
                                                       QStringLiteral("counting series of an older index version"));
    if (!run)
        return run.passOn<QSharedPointer<ScheduleItem>>();
    QSqlQuery& query = **run;
    if (query.next() && query.value(0).toInt() > 0)
        return updateDatabaseItem();
    return DbResult<QSharedPointer<ScheduleItem>>::notFound();
}

DbResult<ScheduleItemDAO::Items> ScheduleItemDAO::selectAll(SqlConnection& connection)
{
    DbResult<Items> items = selectStored(connection);
    if (!items)
        return items;
    const DbResult<QSharedPointer<ScheduleItem>> window = selectUpdateDatabaseWindow(connection);
    // Not found also tests false, so a plain !window would end the whole selection whenever no
    // older series remain. Only a real failure is passed on; without a window the stored items are
    // returned alone.
    if (window.isFailure())
        return window.passOn<Items>();
    if (window)
        items->append(*window);
    return items;
}

DbResult<QSharedPointer<ScheduleItem>> ScheduleItemDAO::selectById(SqlConnection& connection, int id)
{
    const DbResult<Items> found
        = selectScheduleItems(connection, selectByIdStatement, SqlStatement::named({{QStringLiteral(":id"), id}}),
                              QStringLiteral("selecting schedule window %1").arg(id));
    if (!found)
        return found.passOn<QSharedPointer<ScheduleItem>>();
    if (found->isEmpty())
        return DbResult<QSharedPointer<ScheduleItem>>::notFound();
    return found->first();
}

DbResult<int> ScheduleItemDAO::insert(SqlConnection& connection, const ScheduleItem& item)
{
    // The id held by the item is neither read nor changed here; a caller that goes on to update
    // the same item has to put the returned id into it first.
    const QString idValue
        = DAOUtils::autoIncrementValue(DatabaseSettings::instance()->driverName(), QStringLiteral("TASKS_SCHEDULE"));
    const QString attempted = QStringLiteral("inserting a schedule window");
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, scheduleItemInsertStatement.arg(idValue),
                                                       SqlStatement::named({
                                                           {QStringLiteral(":task_type"), int(item.taskType)},
                                                           {QStringLiteral(":day_of_week"), int(item.dayOfWeek)},
                                                           {QStringLiteral(":start_time"), timeValue(item.startTime)},
                                                           {QStringLiteral(":end_time"), timeValue(item.endTime)},
                                                       }),
                                                       attempted);
    if (!run)
        return run.passOn<int>();
    const DbResult<qint64> id = SqlStatement::insertedId(**run, attempted);
    return id ? DbResult<int>(int(*id)) : id.passOn<int>();
}

// The row is chosen by the item's id alone. The window added by selectAll() keeps the id -1 and so
// names no stored row.
DbStatus ScheduleItemDAO::update(SqlConnection& connection, const ScheduleItem& item)
{
    return SqlStatement::execute(connection, scheduleItemUpdateStatement,
                                 SqlStatement::named({
                                     {QStringLiteral(":task_type"), int(item.taskType)},
                                     {QStringLiteral(":day"), int(item.dayOfWeek)},
                                     {QStringLiteral(":start"), timeValue(item.startTime)},
                                     {QStringLiteral(":end"), timeValue(item.endTime)},
                                     {QStringLiteral(":id"), item.id},
                                 }),
                                 QStringLiteral("updating schedule window %1").arg(item.id));
}

DbStatus ScheduleItemDAO::remove(SqlConnection& connection, const ScheduleItem& item)
{
    return SqlStatement::execute(connection, scheduleItemRemoveStatement,
                                 SqlStatement::named({{QStringLiteral(":id"), item.id}}),
                                 QStringLiteral("removing schedule window %1").arg(item.id));
}
