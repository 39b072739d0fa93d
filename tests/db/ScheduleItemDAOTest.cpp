#include "db/ScheduleItemDAO.h"
#include "db/SqlConnection.h"
#include "support/TestDatabase.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

using Items = QVector<QSharedPointer<ScheduleItem>>;

ScheduleItem window(ScheduleItem::TaskType type, int day, const QTime& start, const QTime& end)
{
    ScheduleItem item;
    item.taskType = type;
    item.dayOfWeek = static_cast<qint16>(day);
    item.startTime = start;
    item.endTime = end;
    return item;
}

int stored(const ScheduleItem& item)
{
    SqlConnection connection;
    const DbResult<int> id = ScheduleItemDAO::insert(connection, item);
    EXPECT_TRUE(id);
    return id.valueOr(0);
}

// The list of a read that must succeed.
Items allWindows(SqlConnection& connection)
{
    DbResult<Items> items = ScheduleItemDAO::selectAll(connection);
    EXPECT_TRUE(items);
    return std::move(items).valueOr({});
}

void expectWindow(const ScheduleItem& item, int id, int type, int day, const QTime& start, const QTime& end)
{
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(int(item.taskType), type);
    EXPECT_EQ(item.dayOfWeek, day);
    EXPECT_EQ(item.startTime, start);
    EXPECT_EQ(item.endTime, end);
}

class ScheduleItemDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    TestDatabase m_db{GetParam()};
    SqlConnection m_connection;
};

}  // namespace

TEST_P(ScheduleItemDAOTest, WindowsAreStoredReadChangedAndRemoved)
{
    const int first = stored(window(ScheduleItem::Compression, 2, QTime(1, 30), QTime(5, 0)));
    const int second = stored(window(ScheduleItem::Remove, 6, QTime(0, 0), QTime(0, 0)));
    // A record whose type was never set goes in as -1, and an unset time as NULL.
    const int untyped = stored(ScheduleItem());
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(m_db.scalar(QStringLiteral("SELECT TASK_TYPE FROM TASKS_SCHEDULE WHERE ID = ?"), {untyped}).toInt(), -1);
    EXPECT_EQ(m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM TASKS_SCHEDULE WHERE START_TIME IS NULL")).toInt(), 1);

    const Items items = allWindows(m_connection);
    ASSERT_EQ(items.size(), 3);
    expectWindow(*items[0], first, 1, 2, QTime(1, 30), QTime(5, 0));
    expectWindow(*items[1], second, 2, 6, QTime(0, 0), QTime(0, 0));
    expectWindow(*items[2], untyped, -1, 0, QTime(), QTime());

    ScheduleItem changed = window(ScheduleItem::Upload, 4, QTime(22, 0), QTime(23, 59, 59));
    changed.id = first;
    ASSERT_TRUE(ScheduleItemDAO::update(m_connection, changed));
    const DbResult<QSharedPointer<ScheduleItem>> read = ScheduleItemDAO::selectById(m_connection, first);
    ASSERT_TRUE(read);
    expectWindow(**read, first, 0, 4, QTime(22, 0), QTime(23, 59, 59));

    ASSERT_TRUE(ScheduleItemDAO::remove(m_connection, changed));
    EXPECT_TRUE(ScheduleItemDAO::selectById(m_connection, first).isNotFound());
    // Ids without a row are no failure.
    EXPECT_TRUE(ScheduleItemDAO::remove(m_connection, changed));
    EXPECT_TRUE(ScheduleItemDAO::update(m_connection, changed));
    EXPECT_EQ(m_db.rowCount(QStringLiteral("TASKS_SCHEDULE")), 2);
}

TEST_P(ScheduleItemDAOTest, OlderIndexEntriesAddTodaysUpdateDatabaseWindow)
{
    m_db.insertStudies(2, QStringLiteral("1.2.3"));
    m_db.exec(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID) SELECT ID FROM DICOM_SERIES"));
    EXPECT_TRUE(allWindows(m_connection).isEmpty()) << "series of the current index version need no re-reading";

    m_db.exec(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.1 WHERE SERIES_ID = (SELECT MIN(ID) FROM "
                             "DICOM_SERIES)"));
    const int stored = ::stored(window(ScheduleItem::Upload, 1, QTime(3, 0), QTime(4, 0)));
    const Items items = allWindows(m_connection);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->id, stored);
    expectWindow(*items[1], -1, 3, QDate::currentDate().dayOfWeek() - 1, QTime(0, 0), QTime(23, 59));
    EXPECT_TRUE(ScheduleItemDAO::selectById(m_connection, -1).isNotFound());
}

TEST_P(ScheduleItemDAOTest, AFailedCountKeepsTheStoredWindowsAndFails)
{
    const int id = stored(window(ScheduleItem::Upload, 1, QTime(3, 0), QTime(4, 0)));
    m_db.exec(QStringLiteral("DROP TABLE SERIES_STATUSES"));
    EXPECT_TRUE(ScheduleItemDAO::selectAll(m_connection).isFailure());
    EXPECT_TRUE(ScheduleItemDAO::selectUpdateDatabaseWindow(m_connection).isFailure());
    const DbResult<Items> items = ScheduleItemDAO::selectStored(m_connection);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->at(0)->id, id);

    m_db.exec(QStringLiteral("DROP TABLE TASKS_SCHEDULE"));
    EXPECT_TRUE(ScheduleItemDAO::selectAll(m_connection).isFailure());
    EXPECT_TRUE(ScheduleItemDAO::selectStored(m_connection).isFailure());
    EXPECT_TRUE(ScheduleItemDAO::insert(m_connection, ScheduleItem()).isFailure());
    EXPECT_TRUE(ScheduleItemDAO::selectById(m_connection, id).isFailure());
}

INSTANTIATE_FOR_BOTH_DIALECTS(ScheduleItemDAOTest);
