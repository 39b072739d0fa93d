#include "db/ScheduleItemDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"

#include <QDate>

namespace {

const QString selectAllStatement = QStringLiteral(
    "SELECT  ID,  TASK_TYPE,  DAY_OF_WEEK,  START_TIME,  END_TIME FROM TASKS_SCHEDULE ORDER BY  ID,  TASK_TYPE,  "
    "DAY_OF_WEEK,  START_TIME,  END_TIME");
const QString countDeprecatedStatement
    = QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < :version;");
const QString selectByIdStatement = QStringLiteral(
    "SELECT  ID,  TASK_TYPE,  DAY_OF_WEEK,  START_TIME,  END_TIME FROM  TASKS_SCHEDULE WHERE  ID = :id");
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
    item->taskType = static_cast<ScheduleItem::TaskType>(static_cast<qint8>(row.number("TASK_TYPE")));
    item->dayOfWeek = static_cast<qint16>(row.number("DAY_OF_WEEK"));
    item->startTime = row.value("START_TIME").toTime();
    item->endTime = row.value("END_TIME").toTime();
    return item;
}

// Times go in as times; a time that is not valid is stored as NULL.
QVariant timeValue(const QTime& time)
{
    return time.isValid() ? QVariant(time) : QVariant(QVariant::Time);
}

DAOUtils::RowReader itemsReader(QVector<QSharedPointer<ScheduleItem>>& items, const char* failed)
{
    return [&items, failed](SqlConnection& connection) {
        return DAOUtils::readRows(connection, failed, [&items](const SqlColumns& row) { items.append(readItem(row)); });
    };
}

// The window of the update-database task while older index entries remain.
QSharedPointer<ScheduleItem> updateDatabaseItem()
{
    auto item = QSharedPointer<ScheduleItem>::create();
    item->taskType = ScheduleItem::UpdateDatabase;
    item->dayOfWeek = static_cast<qint16>(QDate::currentDate().dayOfWeek() - 1);
    item->startTime = wholeDayStart;
    item->endTime = wholeDayEnd;
    return item;
}

}  // namespace

bool ScheduleItemDAO::selectAll(QVector<QSharedPointer<ScheduleItem>>& items)
{
    logTrace(LogModuleTag::Storage) << "ScheduleItemDAO: Selecting Schedule items";
    const DAOUtils::StatementMessages listMessages{
        "ScheduleItemDAO: Error during selecting Schedule items list. Cannot open connection",
        "ScheduleItemDAO: Error during selecting Schedule items list. Can not execute query"};
    QVector<QSharedPointer<ScheduleItem>> stored;
    if (!DAOUtils::runOwnStatement(selectAllStatement, listMessages, DAOUtils::QueryBinder(),
                                   itemsReader(stored, listMessages.failed)))
        return false;
    items += stored;

    logTrace(LogModuleTag::Storage) << "ScheduleItemDAO: Selecting count of deprecated series";
    const QString version = QStringLiteral("%1.%2").arg(currentIndexMajor).arg(currentIndexMinor);
    int deprecated = 0;
    if (!DAOUtils::runOwnStatement(countDeprecatedStatement,
                                   {"ScheduleItemDAO: Error during count deprecated series. Cannot open connection",
                                    "ScheduleItemDAO: Error during count deprecated series. Can not execute query"},
                                   DAOUtils::namedBinder({{QStringLiteral(":version"), version}}),
                                   DAOUtils::firstIntReader(deprecated)))
        return false;
    if (deprecated > 0)
        items.append(updateDatabaseItem());
    logTrace(LogModuleTag::Storage) << "ScheduleItemDAO: Schedules were found. Count: " << items.size();
    return true;
}

bool ScheduleItemDAO::selectById(int id, QSharedPointer<ScheduleItem>& item)
{
    logTrace(LogModuleTag::Storage) << "ScheduleItemDAO: Selecting ScheduleItem by ID " << id;
    const DAOUtils::StatementMessages messages{
        "ScheduleItemDAO: Error during selecting Schedule item. Cannot open connection",
        "ScheduleItemDAO: Error during selecting Schedule item. Can not execute query"};
    QVector<QSharedPointer<ScheduleItem>> found;
    if (!DAOUtils::runOwnStatement(selectByIdStatement, messages, DAOUtils::namedBinder({{QStringLiteral(":id"), id}}),
                                   itemsReader(found, messages.failed)))
        return false;
    if (!found.isEmpty())
        item = found.first();
    return true;
}

bool ScheduleItemDAO::insert(const ScheduleItem& item, int& newId)
{
    logTrace(LogModuleTag::Storage) << "ScheduleItemDAO: Inserting into ScheduleItem";
    const QString idValue
        = DAOUtils::autoIncrementValue(DatabaseSettings::instance()->driverName(), QStringLiteral("TASKS_SCHEDULE"));
    const DAOUtils::RowReader readId = DAOUtils::insertedIdReader(
        newId, "ScheduleItemDAO: Error during insertion Schedule item. ExecuteAutoIncrementInsert failed");
    const QHash<QString, QVariant> values{
        {QStringLiteral(":task_type"), int(item.taskType)},
        {QStringLiteral(":day_of_week"), int(item.dayOfWeek)},
        {QStringLiteral(":start_time"), timeValue(item.startTime)},
        {QStringLiteral(":end_time"), timeValue(item.endTime)},
    };
    return DAOUtils::runOwnStatement(scheduleItemInsertStatement.arg(idValue),
                                     {"ScheduleItemDAO: Error during insertion Schedule item. Cannot open connection",
                                      "ScheduleItemDAO: Error during insertion Schedule item. Can not execute query"},
                                     DAOUtils::namedBinder(values), readId);
}

bool ScheduleItemDAO::update(const ScheduleItem& item)
{
    logTrace(LogModuleTag::Storage) << "ScheduleItemDAO: Updating ScheduleItem";
    const QHash<QString, QVariant> values{
        {QStringLiteral(":task_type"), int(item.taskType)},
        {QStringLiteral(":day"), int(item.dayOfWeek)},
        {QStringLiteral(":start"), timeValue(item.startTime)},
        {QStringLiteral(":end"), timeValue(item.endTime)},
        {QStringLiteral(":id"), item.id},
    };
    return DAOUtils::runOwnStatement(scheduleItemUpdateStatement,
                                     {"ScheduleItemDAO: Error while updating Schedule item. Cannot open connection",
                                      "ScheduleItemDAO: Error while updating Schedule item. Can not execute query"},
                                     DAOUtils::namedBinder(values));
}

bool ScheduleItemDAO::remove(const ScheduleItem& item)
{
    logTrace(LogModuleTag::Storage) << "ScheduleItemDAO: Removing ScheduleItem";
    return DAOUtils::runOwnStatement(scheduleItemRemoveStatement,
                                     {"ScheduleItemDAO: Error while removing Schedule item. Cannot open connection",
                                      "ScheduleItemDAO: Error while removing Schedule item. Can not execute query"},
                                     DAOUtils::namedBinder({{QStringLiteral(":id"), item.id}}));
}
