#include "db/ScheduleItemDAO.h"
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
    int id = 0;
    EXPECT_TRUE(ScheduleItemDAO::insert(item, id));
    return id;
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

    Items items;
    ASSERT_TRUE(ScheduleItemDAO::selectAll(items));
    ASSERT_EQ(items.size(), 3);
    expectWindow(*items[0], first, 1, 2, QTime(1, 30), QTime(5, 0));
    expectWindow(*items[1], second, 2, 6, QTime(0, 0), QTime(0, 0));
    expectWindow(*items[2], untyped, -1, 0, QTime(), QTime());
    // The list is appended to, never cleared.
    ASSERT_TRUE(ScheduleItemDAO::selectAll(items));
    EXPECT_EQ(items.size(), 6);

    ScheduleItem changed = window(ScheduleItem::Upload, 4, QTime(22, 0), QTime(23, 59, 59));
    changed.id = first;
    ASSERT_TRUE(ScheduleItemDAO::update(changed));
    QSharedPointer<ScheduleItem> read;
    ASSERT_TRUE(ScheduleItemDAO::selectById(first, read));
    ASSERT_TRUE(read);
    expectWindow(*read, first, 0, 4, QTime(22, 0), QTime(23, 59, 59));

    ASSERT_TRUE(ScheduleItemDAO::remove(changed));
    QSharedPointer<ScheduleItem> gone;
    ASSERT_TRUE(ScheduleItemDAO::selectById(first, gone));
    EXPECT_FALSE(gone);
    // Ids without a row are no failure.
    EXPECT_TRUE(ScheduleItemDAO::remove(changed));
    EXPECT_TRUE(ScheduleItemDAO::update(changed));
    EXPECT_EQ(m_db.rowCount(QStringLiteral("TASKS_SCHEDULE")), 2);
}

TEST_P(ScheduleItemDAOTest, OlderIndexEntriesAddTodaysUpdateDatabaseWindow)
{
    m_db.insertStudies(2, QStringLiteral("1.2.3"));
    m_db.exec(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID) SELECT ID FROM DICOM_SERIES"));
    Items current;
    ASSERT_TRUE(ScheduleItemDAO::selectAll(current));
    EXPECT_TRUE(current.isEmpty()) << "series of the current index version need no re-reading";

    m_db.exec(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.1 WHERE SERIES_ID = (SELECT MIN(ID) FROM "
                             "DICOM_SERIES)"));
    const int stored = ::stored(window(ScheduleItem::Upload, 1, QTime(3, 0), QTime(4, 0)));
    Items items;
    ASSERT_TRUE(ScheduleItemDAO::selectAll(items));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->id, stored);
    expectWindow(*items[1], -1, 3, QDate::currentDate().dayOfWeek() - 1, QTime(0, 0), QTime(23, 59));
    QSharedPointer<ScheduleItem> byId;
    ASSERT_TRUE(ScheduleItemDAO::selectById(-1, byId));
    EXPECT_FALSE(byId);
}

TEST_P(ScheduleItemDAOTest, AFailedCountKeepsTheStoredWindowsAndFails)
{
    const int id = stored(window(ScheduleItem::Upload, 1, QTime(3, 0), QTime(4, 0)));
    m_db.exec(QStringLiteral("DROP TABLE SERIES_STATUSES"));
    Items items;
    EXPECT_FALSE(ScheduleItemDAO::selectAll(items));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->id, id);

    m_db.exec(QStringLiteral("DROP TABLE TASKS_SCHEDULE"));
    Items none;
    EXPECT_FALSE(ScheduleItemDAO::selectAll(none));
    EXPECT_TRUE(none.isEmpty());
    int newId = 0;
    EXPECT_FALSE(ScheduleItemDAO::insert(ScheduleItem(), newId));
    QSharedPointer<ScheduleItem> item;
    EXPECT_FALSE(ScheduleItemDAO::selectById(id, item));
}

INSTANTIATE_FOR_BOTH_DIALECTS(ScheduleItemDAOTest);
