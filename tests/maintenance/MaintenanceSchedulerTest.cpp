/*
 * Checks which task types MaintenanceScheduler announces, and when, from the rows of
 * TASKS_SCHEDULE and the index versions of the series. Four tests call checkAt() with a chosen day
 * and time, so no thread or timer is involved; the last two start the scheduler's own thread.
 * Announcements collects both signals under a mutex, because its slots run in whichever thread
 * emits. The order of calls matters in these tests: the scheduler keeps the rows it has read, so a
 * row added later shows up only after a reload.
 */
#include "StoredSeries.h"

#include "maintenance/MaintenanceScheduler.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QDate>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using MaintenanceSchedulerTestType = ScheduleItem::TaskType;

// Days count from 0 for Monday, whereas QDate::dayOfWeek() starts at 1; tests that use the current
// date therefore subtract 1.
constexpr qint16 monday = 0;
constexpr qint16 tuesday = 1;
const QTime midnight(0, 0);
const QTime lastMinute(23, 59);

struct Window {
    MaintenanceSchedulerTestType type;
    qint16 day;
    QTime start;  // null: stored as NULL
    QTime end;
};

// What the scheduler announced, in order; filled from whichever thread emits.
class Announcements {
public:
    // The connections are direct, so an announcement is stored before the emitting call returns
    // and take() can follow checkAt() at once. The lambdas hold a pointer to this object, so the
    // scheduler must not emit after it is destroyed; a started scheduler is stopped first.
    explicit Announcements(MaintenanceScheduler& scheduler)
    {
        QObject::connect(
            &scheduler, &MaintenanceScheduler::timeToStartTasks, &scheduler,
            [this](MaintenanceSchedulerTestType type) {
                QMutexLocker lock(&m_mutex);
                m_types.push_back(type);
            },
            Qt::DirectConnection);
        QObject::connect(
            &scheduler, &MaintenanceScheduler::sendExistedTaskTypes, &scheduler,
            [this](const QSet<int>& types) {
                QMutexLocker lock(&m_mutex);
                m_sets.push_back(types);
            },
            Qt::DirectConnection);
    }

    // The announcements so far, forgotten.
    std::vector<MaintenanceSchedulerTestType> take()
    {
        QMutexLocker lock(&m_mutex);
        // The exchange leaves an empty list behind, so the next call returns just what was
        // announced in between.
        return std::exchange(m_types, {});
    }
    // Unlike take(), this keeps the history: the size counts every set since construction, and
    // back() is the latest one.
    std::vector<QSet<int>> sets() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sets;
    }
    // Lets a waiting test poll the number of announcements without consuming them as take() would.
    size_t count() const
    {
        QMutexLocker lock(&m_mutex);
        return m_types.size();
    }

private:
    mutable QMutex m_mutex;
    std::vector<MaintenanceSchedulerTestType> m_types;
    std::vector<QSet<int>> m_sets;
};

class MaintenanceSchedulerTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
    }

    void add(const Window& window) const
    {
        // A default-built QTime is null and is bound as a typed NULL. Midnight, QTime(0, 0), is a
        // valid time and is stored as such.
        const auto time
            = [](const QTime& value) { return value.isNull() ? QVariant(QVariant::Time) : QVariant(value); };
        db->exec(QStringLiteral("INSERT INTO TASKS_SCHEDULE (TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME) "
                                "VALUES (?, ?, ?, ?)"),
                 {int(window.type), int(window.day), time(window.start), time(window.end)});
    }

    std::unique_ptr<TestDatabase> db;
    ServerState serverState;
};

struct DueCase {
    const char* name;
    std::vector<Window> rows;
    QTime now;  // on Monday
    std::vector<MaintenanceSchedulerTestType> announced;
};

}  // namespace

TEST_P(MaintenanceSchedulerTest, AnnouncesEachDueTypeOnceInTheFixedOrder)
{
    const QTime nine(9, 0);
    const QTime eight(8, 0);
    // Six in the evening, so eight to six is a window within the day, and six to eight has its
    // start after its end.
    const QTime six(18, 0);
    // Both ends of a window belong to it: 9:00 to 18:00 is due at 9:00:00.000 but not at
    // 8:59:59.999, and 8:00 to 9:00 is due at 9:00:00.000 but not at 9:00:00.001. A NULL start
    // counts as midnight, while a window with a NULL end is not due even at its start. A start
    // after the end does not wrap past midnight, so 18:00 to 8:00 is due neither at 9:00 nor at
    // 18:00.
    const std::vector<DueCase> cases{
        {"compression in its window, upload all day",
         {{MaintenanceSchedulerTestType::Compression, monday, eight, six},
          {MaintenanceSchedulerTestType::Upload, monday, midnight, lastMinute}},
         nine,
         {MaintenanceSchedulerTestType::Upload, MaintenanceSchedulerTestType::Compression}},
        {"all four types, stored in reverse",
         {{MaintenanceSchedulerTestType::UpdateDatabase, monday, midnight, lastMinute},
          {MaintenanceSchedulerTestType::Compression, monday, midnight, lastMinute},
          {MaintenanceSchedulerTestType::Remove, monday, midnight, lastMinute},
          {MaintenanceSchedulerTestType::Upload, monday, midnight, lastMinute}},
         nine,
         {MaintenanceSchedulerTestType::Upload, MaintenanceSchedulerTestType::Remove,
          MaintenanceSchedulerTestType::Compression, MaintenanceSchedulerTestType::UpdateDatabase}},
        {"two windows of one type",
         {{MaintenanceSchedulerTestType::Remove, monday, eight, six},
          {MaintenanceSchedulerTestType::Remove, monday, midnight, lastMinute}},
         nine,
         {MaintenanceSchedulerTestType::Remove}},
        // Stored times have whole seconds in both dialects; the clock has milliseconds.
        {"at the start",
         {{MaintenanceSchedulerTestType::Upload, monday, nine, six}},
         nine,
         {MaintenanceSchedulerTestType::Upload}},
        {"at the end",
         {{MaintenanceSchedulerTestType::Upload, monday, eight, nine}},
         nine,
         {MaintenanceSchedulerTestType::Upload}},
        {"one millisecond before the start",
         {{MaintenanceSchedulerTestType::Upload, monday, nine, six}},
         QTime(8, 59, 59, 999),
         {}},
        {"one millisecond after the end",
         {{MaintenanceSchedulerTestType::Upload, monday, eight, nine}},
         QTime(9, 0, 0, 1),
         {}},
        {"start after end", {{MaintenanceSchedulerTestType::Upload, monday, six, eight}}, nine, {}},
        {"start after end, at the start", {{MaintenanceSchedulerTestType::Upload, monday, six, eight}}, six, {}},
        {"another day", {{MaintenanceSchedulerTestType::Upload, tuesday, midnight, lastMinute}}, nine, {}},
        {"no end", {{MaintenanceSchedulerTestType::Upload, monday, midnight, QTime()}}, midnight, {}},
        {"no start, from midnight",
         {{MaintenanceSchedulerTestType::Upload, monday, QTime(), nine}},
         midnight,
         {MaintenanceSchedulerTestType::Upload}},
        {"no start, until the end",
         {{MaintenanceSchedulerTestType::Upload, monday, QTime(), nine}},
         nine,
         {MaintenanceSchedulerTestType::Upload}},
    };
    for (const DueCase& due : cases) {
        SCOPED_TRACE(due.name);
        db->exec(QStringLiteral("DELETE FROM TASKS_SCHEDULE"));
        for (const Window& row : due.rows)
            add(row);
        // Built anew after the rows are written, since a scheduler from an earlier case would
        // still hold that case's rows.
        MaintenanceScheduler scheduler;
        Announcements announcements(scheduler);
        scheduler.checkAt(monday, due.now);
        // Comparing whole lists checks the order, catches a type announced twice and, where the
        // list is empty, proves silence.
        EXPECT_EQ(announcements.take(), due.announced);
    }
}

TEST_P(MaintenanceSchedulerTest, WithoutRowsEveryCheckRereadsAndAllGatesClose)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveStoreDays(3));
    // Opens two gates by hand, so that their closing by the scheduler's empty set can be seen.
    serverState.currentExistedTaskTypes(
        {int(MaintenanceSchedulerTestType::Remove), int(MaintenanceSchedulerTestType::UpdateDatabase)});
    ASSERT_EQ(serverState.taskTypeFlags(), ServerState::Autoremove | ServerState::UpdateDatabase);

    MaintenanceScheduler scheduler;
    // A direct connection updates the flags within checkAt(), so they can be checked right after
    // it.
    QObject::connect(&scheduler, &MaintenanceScheduler::sendExistedTaskTypes, &serverState,
                     &ServerState::currentExistedTaskTypes, Qt::DirectConnection);
    Announcements announcements(scheduler);
    // The scheduler was built today: no day change, only the empty list makes it read.
    const auto today = static_cast<qint16>(QDate::currentDate().dayOfWeek() - 1);
    scheduler.checkAt(today, QTime(9, 0));
    EXPECT_TRUE(announcements.take().empty());
    ASSERT_EQ(announcements.sets().size(), 1u);
    EXPECT_TRUE(announcements.sets().front().isEmpty());
    EXPECT_EQ(serverState.taskTypeFlags(), 0);
    // The day is the same and the list is still empty, so this check reads again and sends a
    // second set.
    scheduler.checkAt(today, QTime(9, 1));
    EXPECT_EQ(announcements.sets().size(), 2u);

    // The row written meanwhile is read by the next check.
    add({MaintenanceSchedulerTestType::Remove, today, midnight, lastMinute});
    scheduler.checkAt(today, QTime(9, 2));
    EXPECT_EQ(announcements.take(), std::vector<MaintenanceSchedulerTestType>{MaintenanceSchedulerTestType::Remove});
    EXPECT_EQ(announcements.sets().back(), QSet<int>{int(MaintenanceSchedulerTestType::Remove)});
    EXPECT_EQ(serverState.taskTypeFlags(), ServerState::Autoremove);
}

TEST_P(MaintenanceSchedulerTest, KeepsItsRowsUntilTheDayChangesOrTheStateIsUpdated)
{
    add({MaintenanceSchedulerTestType::Upload, monday, midnight, lastMinute});
    MaintenanceScheduler scheduler;
    Announcements announcements(scheduler);
    scheduler.checkAt(monday, QTime(9, 0));
    ASSERT_EQ(announcements.take(), std::vector<MaintenanceSchedulerTestType>{MaintenanceSchedulerTestType::Upload});

    add({MaintenanceSchedulerTestType::Compression, monday, midnight, lastMinute});
    add({MaintenanceSchedulerTestType::Compression, tuesday, midnight, lastMinute});
    // The new Monday row for compression would be due at 10:00, but the scheduler still works from
    // the rows it read at 9:00.
    scheduler.checkAt(monday, QTime(10, 0));
    EXPECT_EQ(announcements.take(), std::vector<MaintenanceSchedulerTestType>{MaintenanceSchedulerTestType::Upload});

    // The first check of the next day reloads before it tests the rows.
    scheduler.checkAt(tuesday, QTime(0, 0, 1));
    // Upload has a row for Monday only, so the reloaded list leaves compression alone on Tuesday.
    EXPECT_EQ(announcements.take(),
              std::vector<MaintenanceSchedulerTestType>{MaintenanceSchedulerTestType::Compression});

    add({MaintenanceSchedulerTestType::Remove, tuesday, midnight, lastMinute});
    // Reloads at once, without waiting for a check or a new day. The set sent covers the types of
    // all days, so it holds Upload although its row is for Monday, while the check that follows
    // announces just those due on Tuesday.
    scheduler.updateSchedules();
    EXPECT_EQ(announcements.sets().back(),
              (QSet<int>{int(MaintenanceSchedulerTestType::Upload), int(MaintenanceSchedulerTestType::Compression),
                         int(MaintenanceSchedulerTestType::Remove)}));
    scheduler.checkAt(tuesday, QTime(9, 0));
    EXPECT_EQ(announcements.take(),
              (std::vector<MaintenanceSchedulerTestType>{MaintenanceSchedulerTestType::Remove,
                                                         MaintenanceSchedulerTestType::Compression}));
}

TEST_P(MaintenanceSchedulerTest, SeriesOfAnOlderIndexVersionAreRefreshedAllDayToday)
{
    db->insertStudies(1, QStringLiteral("1.2.826.0.1.3680043.9.7001"));
    // TASKS_SCHEDULE stays empty: a series with version 2.10 is by itself enough to make the
    // database update due.
    db->exec(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) SELECT ID, 2.10 FROM DICOM_SERIES"));
    MaintenanceScheduler scheduler;
    Announcements announcements(scheduler);
    const auto today = static_cast<qint16>(QDate::currentDate().dayOfWeek() - 1);
    scheduler.checkAt(today, QTime(12, 0));
    EXPECT_EQ(announcements.take(),
              std::vector<MaintenanceSchedulerTestType>{MaintenanceSchedulerTestType::UpdateDatabase});
    EXPECT_EQ(announcements.sets().back(), QSet<int>{int(MaintenanceSchedulerTestType::UpdateDatabase)});
}

TEST_P(MaintenanceSchedulerTest, RunningThreadChecksAtOnceThenEveryDelay)
{
    // A small delay lets several checks happen within the time that waitUntil() allows.
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setWorkerDelay(20));
    // Every day, so that the test does not depend on the hour it runs at.
    for (qint16 day = 0; day < 7; ++day)
        add({MaintenanceSchedulerTestType::UpdateDatabase, day, midnight, QTime(23, 59, 59)});
    MaintenanceScheduler scheduler;
    Announcements announcements(scheduler);
    scheduler.start();
    // The first check alone could account for one announcement; three show that the checks repeat.
    EXPECT_TRUE(waitUntil([&] { return announcements.count() >= 3; }));
    // Stopped before the list is taken, so no announcement can arrive behind it.
    scheduler.stop();
    for (MaintenanceSchedulerTestType type : announcements.take())
        EXPECT_EQ(type, MaintenanceSchedulerTestType::UpdateDatabase);
}

// Every check, the first and those of the timer, runs on the scheduler's own thread: a check held
// up until this thread's event loop has run an event of its own gets that event.
TEST_P(MaintenanceSchedulerTest, ChecksRunOnTheirOwnThreadAndLeaveTheStartersEventLoopFree)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setWorkerDelay(20));
    for (qint16 day = 0; day < 7; ++day)
        add({MaintenanceSchedulerTestType::UpdateDatabase, day, midnight, QTime(23, 59, 59)});
    struct Check {
        QThread* thread;
        bool starterLoopRan;
    };
    QMutex mutex;
    std::vector<Check> checks;
    // Lives in the test's thread, so a queued call to it runs only when that thread processes its
    // events.
    QObject starterSide;
    QSemaphore starterLoopRan;
    MaintenanceScheduler scheduler;
    QObject::connect(
        &scheduler, &MaintenanceScheduler::timeToStartTasks, &scheduler,
        [&] {
            // Posts an event to the starter's thread and then holds up the check for at most two
            // seconds. If the check ran on the starter's thread, it would block the very loop that
            // has to release the semaphore, and the wait would end with false.
            QMetaObject::invokeMethod(
                &starterSide, [&] { starterLoopRan.release(); }, Qt::QueuedConnection);
            const bool ran = starterLoopRan.tryAcquire(1, 2000);
            // Locked only after the wait: the polling below takes the same mutex, and holding it
            // earlier would block the starter's thread while its loop is needed.
            QMutexLocker lock(&mutex);
            checks.push_back({QThread::currentThread(), ran});
        },
        Qt::DirectConnection);

    scheduler.start();
    // This wait also has to process the events of the test's thread, or the queued releases would
    // never run.
    EXPECT_TRUE(waitUntil([&] {
        QMutexLocker lock(&mutex);
        return checks.size() >= 3;
    }));
    // The checks done while this thread's loop ran: one still under way when the stop below blocks
    // this thread would wait for the loop in vain.
    std::vector<Check> done;
    {
        QMutexLocker lock(&mutex);
        done = checks;
    }
    // The slot captures local variables by reference, so the thread is stopped while they still
    // exist.
    scheduler.stop();

    // Uses the copy, since a check cut short by the stop may have added an entry whose wait
    // failed.
    for (const Check& check : done) {
        EXPECT_NE(check.thread, QThread::currentThread());
        EXPECT_TRUE(check.starterLoopRan);
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceSchedulerTest);
