#include "StoredSeries.h"

#include "maintenance/MaintenanceScheduler.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServerState.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QDate>
#include <QMutex>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Type = ScheduleItem::TaskType;

constexpr qint16 monday = 0;
constexpr qint16 tuesday = 1;
const QTime midnight(0, 0);
const QTime lastMinute(23, 59);

struct Window {
    Type type;
    qint16 day;
    QTime start;  // null: stored as NULL
    QTime end;
};

// What the scheduler announced, in order; filled from whichever thread emits.
class Announcements {
public:
    explicit Announcements(MaintenanceScheduler& scheduler)
    {
        QObject::connect(&scheduler, &MaintenanceScheduler::timeToStartTasks, &scheduler,
                         [this](Type type) {
                             QMutexLocker lock(&m_mutex);
                             m_types.push_back(type);
                         },
                         Qt::DirectConnection);
        QObject::connect(&scheduler, &MaintenanceScheduler::sendExistedTaskTypes, &scheduler,
                         [this](const QSet<int>& types) {
                             QMutexLocker lock(&m_mutex);
                             m_sets.push_back(types);
                         },
                         Qt::DirectConnection);
    }

    // The announcements so far, forgotten.
    std::vector<Type> take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_types, {});
    }
    std::vector<QSet<int>> sets() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sets;
    }
    size_t count() const
    {
        QMutexLocker lock(&m_mutex);
        return m_types.size();
    }

private:
    mutable QMutex m_mutex;
    std::vector<Type> m_types;
    std::vector<QSet<int>> m_sets;
};

class MaintenanceSchedulerTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
    }
    void TearDown() override { ServerState::instance()->currentExistedTaskTypes({}); }

    void add(const Window& window) const
    {
        const auto time = [](const QTime& value) { return value.isNull() ? QVariant(QVariant::Time) : QVariant(value); };
        db->exec(QStringLiteral("INSERT INTO TASKS_SCHEDULE (TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME) "
                                "VALUES (?, ?, ?, ?)"),
                 {int(window.type), int(window.day), time(window.start), time(window.end)});
    }

    std::unique_ptr<TestDatabase> db;
};

struct DueCase {
    const char* name;
    std::vector<Window> rows;
    QTime now;  // on Monday
    std::vector<Type> announced;
};

}  // namespace

TEST_P(MaintenanceSchedulerTest, AnnouncesEachDueTypeOnceInTheFixedOrder)
{
    const QTime nine(9, 0);
    const QTime eight(8, 0);
    const QTime six(18, 0);
    const std::vector<DueCase> cases{
        {"compression in its window, upload all day",
         {{Type::Compression, monday, eight, six}, {Type::Upload, monday, midnight, lastMinute}},
         nine,
         {Type::Upload, Type::Compression}},
        {"all four types, stored in reverse",
         {{Type::UpdateDatabase, monday, midnight, lastMinute},
          {Type::Compression, monday, midnight, lastMinute},
          {Type::Remove, monday, midnight, lastMinute},
          {Type::Upload, monday, midnight, lastMinute}},
         nine,
         {Type::Upload, Type::Remove, Type::Compression, Type::UpdateDatabase}},
        {"two windows of one type", {{Type::Remove, monday, eight, six}, {Type::Remove, monday, midnight, lastMinute}},
         nine, {Type::Remove}},
        // Stored times have whole seconds in both dialects; the clock has milliseconds.
        {"at the start", {{Type::Upload, monday, nine, six}}, nine, {Type::Upload}},
        {"at the end", {{Type::Upload, monday, eight, nine}}, nine, {Type::Upload}},
        {"one millisecond before the start", {{Type::Upload, monday, nine, six}}, QTime(8, 59, 59, 999), {}},
        {"one millisecond after the end", {{Type::Upload, monday, eight, nine}}, QTime(9, 0, 0, 1), {}},
        {"start after end", {{Type::Upload, monday, six, eight}}, nine, {}},
        {"start after end, at the start", {{Type::Upload, monday, six, eight}}, six, {}},
        {"another day", {{Type::Upload, tuesday, midnight, lastMinute}}, nine, {}},
        {"no end", {{Type::Upload, monday, midnight, QTime()}}, midnight, {}},
        {"no start, from midnight", {{Type::Upload, monday, QTime(), nine}}, midnight, {Type::Upload}},
        {"no start, until the end", {{Type::Upload, monday, QTime(), nine}}, nine, {Type::Upload}},
    };
    for (const DueCase& due : cases) {
        SCOPED_TRACE(due.name);
        db->exec(QStringLiteral("DELETE FROM TASKS_SCHEDULE"));
        for (const Window& row : due.rows)
            add(row);
        MaintenanceScheduler scheduler;
        Announcements announcements(scheduler);
        scheduler.checkAt(monday, due.now);
        EXPECT_EQ(announcements.take(), due.announced);
    }
}

TEST_P(MaintenanceSchedulerTest, WithoutRowsEveryCheckRereadsAndAllGatesClose)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveStoreDays(3, nullptr));
    ServerState::instance()->currentExistedTaskTypes({int(Type::Remove), int(Type::UpdateDatabase)});
    ASSERT_EQ(ServerState::instance()->taskTypeFlags(), ServerState::Autoremove | ServerState::UpdateDatabase);

    MaintenanceScheduler scheduler;
    QObject::connect(&scheduler, &MaintenanceScheduler::sendExistedTaskTypes, ServerState::instance(),
                     &ServerState::currentExistedTaskTypes, Qt::DirectConnection);
    Announcements announcements(scheduler);
    // The scheduler was built today: no day change, only the empty list makes it read.
    const auto today = static_cast<qint16>(QDate::currentDate().dayOfWeek() - 1);
    scheduler.checkAt(today, QTime(9, 0));
    EXPECT_TRUE(announcements.take().empty());
    ASSERT_EQ(announcements.sets().size(), 1u);
    EXPECT_TRUE(announcements.sets().front().isEmpty());
    EXPECT_EQ(ServerState::instance()->taskTypeFlags(), 0);
    scheduler.checkAt(today, QTime(9, 1));
    EXPECT_EQ(announcements.sets().size(), 2u);

    // The row written meanwhile is read by the next check.
    add({Type::Remove, today, midnight, lastMinute});
    scheduler.checkAt(today, QTime(9, 2));
    EXPECT_EQ(announcements.take(), std::vector<Type>{Type::Remove});
    EXPECT_EQ(announcements.sets().back(), QSet<int>{int(Type::Remove)});
    EXPECT_EQ(ServerState::instance()->taskTypeFlags(), ServerState::Autoremove);
}

TEST_P(MaintenanceSchedulerTest, KeepsItsRowsUntilTheDayChangesOrTheStateIsUpdated)
{
    add({Type::Upload, monday, midnight, lastMinute});
    MaintenanceScheduler scheduler;
    Announcements announcements(scheduler);
    scheduler.checkAt(monday, QTime(9, 0));
    ASSERT_EQ(announcements.take(), std::vector<Type>{Type::Upload});

    add({Type::Compression, monday, midnight, lastMinute});
    add({Type::Compression, tuesday, midnight, lastMinute});
    scheduler.checkAt(monday, QTime(10, 0));
    EXPECT_EQ(announcements.take(), std::vector<Type>{Type::Upload});

    // The first check of the next day reloads before it tests the rows.
    scheduler.checkAt(tuesday, QTime(0, 0, 1));
    EXPECT_EQ(announcements.take(), std::vector<Type>{Type::Compression});

    add({Type::Remove, tuesday, midnight, lastMinute});
    scheduler.updateSchedules();
    EXPECT_EQ(announcements.sets().back(), (QSet<int>{int(Type::Upload), int(Type::Compression), int(Type::Remove)}));
    scheduler.checkAt(tuesday, QTime(9, 0));
    EXPECT_EQ(announcements.take(), (std::vector<Type>{Type::Remove, Type::Compression}));
}

TEST_P(MaintenanceSchedulerTest, SeriesOfAnOlderIndexVersionAreRefreshedAllDayToday)
{
    db->insertStudies(1, QStringLiteral("1.2.826.0.1.3680043.9.7001"));
    db->exec(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) SELECT ID, 2.10 FROM DICOM_SERIES"));
    MaintenanceScheduler scheduler;
    Announcements announcements(scheduler);
    const auto today = static_cast<qint16>(QDate::currentDate().dayOfWeek() - 1);
    scheduler.checkAt(today, QTime(12, 0));
    EXPECT_EQ(announcements.take(), std::vector<Type>{Type::UpdateDatabase});
    EXPECT_EQ(announcements.sets().back(), QSet<int>{int(Type::UpdateDatabase)});
}

TEST_P(MaintenanceSchedulerTest, RunningThreadChecksAtOnceThenEveryDelay)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setWorkerDelay(20, nullptr));
    // Every day, so that the test does not depend on the hour it runs at.
    for (qint16 day = 0; day < 7; ++day)
        add({Type::UpdateDatabase, day, midnight, QTime(23, 59, 59)});
    MaintenanceScheduler scheduler;
    Announcements announcements(scheduler);
    scheduler.start();
    // Later ticks are delivered to the thread owning the object, this one.
    EXPECT_TRUE(waitUntil([&] { return announcements.count() >= 3; }));
    scheduler.quit();
    ASSERT_TRUE(scheduler.wait(5000));
    for (Type type : announcements.take())
        EXPECT_EQ(type, Type::UpdateDatabase);
}

INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceSchedulerTest);
