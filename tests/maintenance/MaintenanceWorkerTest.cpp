/*
 * Tests how MaintenanceWorker turns announcements into batches of tasks: gates, refusal while a
 * kind is busy, priorities, numbering, stopping and thread count. The selections run against a
 * test database, but RecordingWorker replaces the real tasks with HeldTask, which notes its run in
 * a shared TaskJournal and then blocks its pool thread until the test releases its series. That
 * lets a test freeze the pool in a known state, announce more work and compare what was created,
 * what ran and what was logged. A test adds its series, calls switchOn, and only then makes the
 * worker and announces.
 */
#include "StoredSeries.h"

#include "maintenance/MaintenanceTask.h"
#include "dimse/DicomAssociationPool.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "maintenance/MaintenanceWorker.h"
#include "maintenance/CompressionTaskOperationHandler.h"
#include "maintenance/UpdateDatabaseEntitiesTaskOperationHandler.h"
#include "maintenance/UploadTaskOperationHandler.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "support/IndexRecords.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

using Kind = MaintenanceWorker::BatchKind;
using MaintenanceWorkerTestType = ScheduleItem::TaskType;

// A task as the worker created it.
struct Created {
    Kind kind;
    int seriesId;
    // Taken from the worker's counter at creation, so it shows the order of creation and not the
    // order of running.
    qint64 sequence;
};

// The tasks of the test workers: what was created and what ran, in order. A running task holds its
// pool thread until the test releases its series.
class TaskJournal {
public:
    // Called on the thread that announces work, while runAndHold is called on pool threads; the
    // mutex covers both.
    void created(const Created& task)
    {
        QMutexLocker lock(&m_mutex);
        m_created.push_back(task);
    }
    // Returns a copy made under the lock, so a test can walk through it while tasks are still
    // being added.
    std::vector<Created> createdTasks() const
    {
        QMutexLocker lock(&m_mutex);
        return m_created;
    }

    // The series is noted before the wait and counted as finished after it. A task that is in
    // ran() but not yet in finished() is therefore holding its thread.
    void runAndHold(int seriesId)
    {
        QMutexLocker lock(&m_mutex);
        m_ran.push_back(seriesId);
        m_changed.wakeAll();
        // Bounded, so that a failing test never hangs the pool.
        QDeadlineTimer deadline(30000);
        // wakeAll wakes every held task whichever series was released, so each one checks its own
        // condition again and goes back to waiting if it was not meant.
        while (!m_releaseAll && !m_released.contains(seriesId) && !deadline.hasExpired())
            m_changed.wait(&m_mutex, deadline);
        // Also reached when the deadline passes, so a finished task was not necessarily released.
        ++m_finished;
    }
    std::vector<int> ran() const
    {
        QMutexLocker lock(&m_mutex);
        return m_ran;
    }
    int finished() const
    {
        QMutexLocker lock(&m_mutex);
        return m_finished;
    }
    void release(int seriesId)
    {
        QMutexLocker lock(&m_mutex);
        // The series stays in the set: a task that starts after the release, or a later task for
        // the same series, does not wait at all.
        m_released.insert(seriesId);
        m_changed.wakeAll();
    }
    void releaseAll()
    {
        QMutexLocker lock(&m_mutex);
        // Never reset, so tasks that start later run straight through as well.
        m_releaseAll = true;
        m_changed.wakeAll();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::vector<Created> m_created;
    std::vector<int> m_ran;
    QSet<int> m_released;
    bool m_releaseAll = false;
    int m_finished = 0;
};

class HeldTask : public MaintenanceTask {
public:
    HeldTask(TaskJournal& journal, int seriesId, qint64 sequence)
        : MaintenanceTask(seriesId, sequence), m_journal(journal)
    {
    }

protected:
    void execute() override { m_journal.runAndHold(seriesId()); }

private:
    // Not owned: the journal must outlive every task that may still run, which is why TearDown
    // stops the worker.
    TaskJournal& m_journal;
};

// The worker with its own selections and batches, and tasks that only record.
class RecordingWorker : public MaintenanceWorker {
public:
    RecordingWorker(TaskJournal& journal, const MaintenanceTaskServices& services)
        : MaintenanceWorker(services), m_journal(journal)
    {
    }

protected:
    MaintenanceTask* createTask(Kind kind, int seriesId, qint64 sequence) const override
    {
        // Recorded here and not in the task, so a task that is queued but never run still counts
        // as created.
        m_journal.created({kind, seriesId, sequence});
        return new HeldTask(m_journal, seriesId, sequence);
    }

private:
    TaskJournal& m_journal;
};

// One stored series, as the selections see it.
struct SeriesState {
    int uploaded = 0;
    int compressed = 0;
    int ageDays = 0;
    // The index refresh picks a series at 2.10 and leaves one at 2.11 alone, so by default a
    // series is of no interest to it.
    double version = 2.11;
};

const QString uploadLine = QStringLiteral("MaintenanceWorker: collect %1 number of upload tasks");
const QString removeLine = QStringLiteral("MaintenanceWorker: collect %1 number of remove tasks");
const QString updateLine = QStringLiteral("MaintenanceWorker: collect %1 number of update database tasks");
// Compared with the worker's log text, so the spelling has to match letter for letter.
const QString busyRemoval = QStringLiteral("MaintenanceWorker: task for rmove already exist");

class MaintenanceWorkerTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
        device = IndexRecords::insertDevice();
    }
    void TearDown() override
    {
        // stopProcessing waits for the running task, so everything is released first; otherwise a
        // held task would keep the teardown waiting until its deadline. The worker is still null
        // if a test failed before makeWorker.
        journal.releaseAll();
        if (worker)
            worker->stopProcessing();
    }

    // Settings first: the gates are computed from them.
    void switchOn(const QSet<int>& scheduled, bool regionalArchive)
    {
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(regionalArchive));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressionLevel(1));
        // Removal by age needs 10 days and compression 1. A series aged 5 days can thus be
        // compressed but not removed by age, while one aged 20 days can be removed.
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveStoreDays(10));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressAfter(1));
        serverState.currentExistedTaskTypes(scheduled);
    }

    // A study with one series of one object on the test's storage device; the series' row id.
    int addSeries(const SeriesState& state)
    {
        // The counter keeps the UIDs unique within a test. The series UID is the study UID with
        // ".1" added, which is how the new row is found again below.
        const QString studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.%1").arg(++studies);
        IndexRecords::storeStudy(studyUid, QStringLiteral("P%1").arg(studies), QStringLiteral("DOE^JOHN"), device);
        const int seriesId = db->scalar(QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = ?"),
                                        {studyUid + QStringLiteral(".1")})
                                 .toInt();
        // storeStudy is not told the wanted state, so the status row is overwritten afterwards.
        // The import date is moved back from now by ageDays, which gives the series its age.
        db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = ?, COMPRESSED = ?, VERSION = ?, IMPORT_DATE = ? "
                                "WHERE SERIES_ID = ?"),
                 {state.uploaded, state.compressed, state.version, QDateTime::currentDateTime().addDays(-state.ageDays),
                  seriesId});
        return seriesId;
    }

    RecordingWorker& makeWorker()
    {
        // The constructor reads the thread count and logs it, so settings and log checks that
        // depend on it must take this moment into account. The returned reference is valid until
        // the next call or the end of the test.
        worker = std::make_unique<RecordingWorker>(journal, services);
        return *worker;
    }

    std::unique_ptr<TestDatabase> db;
    LogCapture log;
    TaskJournal journal;
    // Never started: no task of these cases sends anything.
    DicomAssociationPool associations{DicomAssociationPool::Timing()};
    UploadTaskOperationHandler upload{associations};
    CompressionTaskOperationHandler compression;
    UpdateDatabaseEntitiesTaskOperationHandler updateDatabase;
    StorageCommitmentTransactions commitments;
    ServerState serverState;
    const MaintenanceTaskServices services{upload, compression, updateDatabase, commitments, serverState};
    // Declared after the journal, the handlers and the services, and therefore destroyed before
    // them.
    std::unique_ptr<RecordingWorker> worker;
    // Replaced in SetUp by the id of the inserted storage device.
    int device = -1;
    int studies = 0;
};

struct GateCase {
    const char* name;
    MaintenanceWorkerTestType type;
    // The part of the batch line after the count, so a search finds the line whatever number was
    // collected.
    QString logTail;
};

}  // namespace

TEST_P(MaintenanceWorkerTest, GatedKindsNeitherQueryNorLogWhileSwitchedOff)
{
    // Every kind would find a series; upload is scheduled but the regional archive is off.
    addSeries({1, 0, 20, 2.10});
    addSeries({1, 0, 5, 2.11});
    ASSERT_NO_FATAL_FAILURE(switchOn({int(MaintenanceWorkerTestType::Upload)}, false));
    // Upload is scheduled, yet no flag is set, because its gate also needs the regional archive to
    // be enabled.
    ASSERT_EQ(serverState.taskTypeFlags(), 0);
    RecordingWorker& subject = makeWorker();
    const std::vector<GateCase> gated{
        {"upload", MaintenanceWorkerTestType::Upload, QStringLiteral("number of upload tasks")},
        {"compression", MaintenanceWorkerTestType::Compression, QStringLiteral("number of compression tasks")},
        {"removal", MaintenanceWorkerTestType::Remove, QStringLiteral("number of remove tasks")}};
    for (const GateCase& gate : gated) {
        SCOPED_TRACE(gate.name);
        subject.startTasks(gate.type);
        EXPECT_EQ(log.count(gate.logTail), 0);
    }
    // A closed gate must stop the announcement before the selection query, not merely discard its
    // result.
    EXPECT_EQ(log.count(QStringLiteral("SeriesDAO: Search")), 0);
    EXPECT_TRUE(journal.createdTasks().empty());

    // The index refresh has no gate.
    subject.startTasks(MaintenanceWorkerTestType::UpdateDatabase);
    // Only the first series is at version 2.10, so the batch has one task.
    EXPECT_EQ(log.count(updateLine.arg(1)), 1);
    ASSERT_EQ(journal.createdTasks().size(), 1u);
    EXPECT_EQ(journal.createdTasks().front().kind, Kind::UpdateDatabase);
}

TEST_P(MaintenanceWorkerTest, AnnouncementsWhileABatchRunsAreIgnored)
{
    // Codes 0 and 3 both wait for upload and code 1 does not, which makes a batch of two out of
    // three series.
    const int first = addSeries({0, 0, 1});
    const int second = addSeries({3, 0, 1});
    addSeries({1, 0, 1});
    ASSERT_NO_FATAL_FAILURE(switchOn({int(MaintenanceWorkerTestType::Upload)}, true));
    RecordingWorker& subject = makeWorker();

    subject.startTasks(MaintenanceWorkerTestType::Upload);
    subject.startTasks(MaintenanceWorkerTestType::Upload);
    EXPECT_EQ(log.count(uploadLine.arg(2)), 1);
    // Counts upload lines with any number, so a second batch of a different size would be noticed
    // too.
    EXPECT_EQ(log.count(QStringLiteral("number of upload tasks")), 1);
    const std::vector<Created> created = journal.createdTasks();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].seriesId, first);
    EXPECT_EQ(created[1].seriesId, second);
    // Numbered from one process-wide counter, one by one.
    EXPECT_EQ(created[1].sequence, created[0].sequence + 1);
    EXPECT_GE(created[0].sequence, 1);
}

TEST_P(MaintenanceWorkerTest, FlagsClearOnlyWhenThePoolIsIdle)
{
    const int uploadSeries = addSeries({0, 0, 5});
    const int compressionSeries = addSeries({1, 0, 5});
    ASSERT_NO_FATAL_FAILURE(
        switchOn({int(MaintenanceWorkerTestType::Upload), int(MaintenanceWorkerTestType::Compression)}, true));
    RecordingWorker& subject = makeWorker();
    // The test relies on a single thread: the compression task can start only once the upload task
    // is released.
    ASSERT_EQ(subject.threadCount(), 1);

    subject.startTasks(MaintenanceWorkerTestType::Upload);
    // A running batch blocks its own kind only, so the compression batch is accepted and queued
    // behind the upload.
    subject.startTasks(MaintenanceWorkerTestType::Compression);
    ASSERT_TRUE(waitUntil([&] { return journal.ran() == std::vector<int>{uploadSeries}; }));
    journal.release(uploadSeries);
    ASSERT_TRUE(waitUntil([&] { return journal.ran().size() == 2; }));

    // The upload batch is over, but the compression task still occupies the pool. The tasks only
    // record, so the upload series is still waiting: a query would queue it again.
    subject.startTasks(MaintenanceWorkerTestType::Upload);
    // Still the two tasks from before: a finished upload batch does not free its kind while
    // another task keeps the pool busy.
    EXPECT_EQ(journal.createdTasks().size(), 2u);

    journal.release(compressionSeries);
    // Once the pool drained, the next announcement queries again.
    EXPECT_TRUE(waitUntil([&] {
        // Announcements made before the pool is idle are dropped, so each poll announces again.
        // The count is read right after, so polling ends with the first accepted batch. Its series
        // was released earlier, so the new task does not hold the thread.
        subject.startTasks(MaintenanceWorkerTestType::Upload);
        return journal.createdTasks().size() == 3;
    }));
    EXPECT_EQ(journal.createdTasks().back().kind, Kind::Upload);
    EXPECT_EQ(journal.createdTasks().back().seriesId, uploadSeries);
}

TEST_P(MaintenanceWorkerTest, EmptySelectionLogsZeroAndLeavesTheKindFree)
{
    // At 5 days the series is too young for removal by age, which needs 10, but removal by storage
    // does select it.
    const int stored = addSeries({1, 1, 5});
    ASSERT_NO_FATAL_FAILURE(switchOn({int(MaintenanceWorkerTestType::Remove)}, false));
    RecordingWorker& subject = makeWorker();
    subject.startTasks(MaintenanceWorkerTestType::Remove);
    subject.startTasks(MaintenanceWorkerTestType::Remove);
    // Two lines mean that both announcements ran the query: an empty batch does not mark its kind
    // as busy.
    EXPECT_EQ(log.count(removeLine.arg(0)), 2);
    EXPECT_TRUE(journal.createdTasks().empty());
    // Removal by storage is not blocked either.
    subject.startRemoveByStorageTasks(device);
    const std::vector<Created> created = journal.createdTasks();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created.front().kind, Kind::RemoveByStorage);
    EXPECT_EQ(created.front().seriesId, stored);
}

TEST_P(MaintenanceWorkerTest, FreeSpaceAnnouncementDuringRemovalByAgeIsRefused)
{
    addSeries({1, 1, 20});
    ASSERT_NO_FATAL_FAILURE(switchOn({int(MaintenanceWorkerTestType::Remove)}, false));
    RecordingWorker& subject = makeWorker();
    subject.startTasks(MaintenanceWorkerTestType::Remove);
    ASSERT_EQ(journal.createdTasks().size(), 1u);
    ASSERT_EQ(journal.createdTasks().front().kind, Kind::RemoveByAge);
    // Comparing the total number of lines shows that the refusal logs its one message and nothing
    // else, so no selection was started.
    const int linesBefore = log.lines().size();

    subject.startRemoveByStorageTasks(device);
    EXPECT_EQ(log.count(busyRemoval), 1);
    EXPECT_EQ(log.lines().size(), linesBefore + 1);
    EXPECT_EQ(journal.createdTasks().size(), 1u);
}

TEST_P(MaintenanceWorkerTest, QueuedTasksRunByPriorityOfTheirKind)
{
    // Each series suits exactly one kind: two for compression, one at the old version for the
    // refresh, one aged 20 days for removal and one not yet uploaded. That gives five tasks.
    const int compressionOne = addSeries({1, 0, 5});
    const int compressionTwo = addSeries({1, 0, 5});
    const int refresh = addSeries({2, 1, 0, 2.10});
    const int removal = addSeries({1, 1, 20});
    const int upload = addSeries({0, 0, 5});
    ASSERT_NO_FATAL_FAILURE(
        switchOn({int(MaintenanceWorkerTestType::Upload), int(MaintenanceWorkerTestType::Compression),
                  int(MaintenanceWorkerTestType::Remove), int(MaintenanceWorkerTestType::UpdateDatabase)},
                 true));
    RecordingWorker& subject = makeWorker();

    // The first compression task takes the only thread, so everything announced after it has to
    // queue and can be sorted by priority.
    subject.startTasks(MaintenanceWorkerTestType::Compression);
    ASSERT_TRUE(waitUntil([&] { return journal.ran().size() == 1; }));
    // The selection has no order: either compression series may hold the pool's one thread.
    const int compressionFirst = journal.ran().front();
    const int compressionSecond = compressionFirst == compressionOne ? compressionTwo : compressionOne;
    // Announced in the reverse of the expected running order, so a plain first-in, first-out queue
    // would fail the test.
    subject.startTasks(MaintenanceWorkerTestType::UpdateDatabase);
    subject.startTasks(MaintenanceWorkerTestType::Remove);
    subject.startTasks(MaintenanceWorkerTestType::Upload);
    journal.releaseAll();

    ASSERT_TRUE(waitUntil([&] { return journal.finished() == 5; }));
    // The compression task that was already running comes first. Then the queue runs upload,
    // removal, the remaining compression and the refresh.
    EXPECT_EQ(journal.ran(), (std::vector<int>{compressionFirst, upload, removal, compressionSecond, refresh}));
    const std::vector<Created> created = journal.createdTasks();
    ASSERT_EQ(created.size(), 5u);
    // The numbers rise by one across all kinds in order of creation, even though the tasks ran in
    // another order.
    for (size_t i = 1; i < created.size(); ++i)
        EXPECT_EQ(created[i].sequence, created[i - 1].sequence + 1);
}

TEST_P(MaintenanceWorkerTest, AnnouncementsAfterStopAreIgnored)
{
    // Aged 20 days, so removal by age and removal by storage would both have a candidate if the
    // worker still listened.
    addSeries({1, 1, 20});
    ASSERT_NO_FATAL_FAILURE(
        switchOn({int(MaintenanceWorkerTestType::Remove), int(MaintenanceWorkerTestType::UpdateDatabase)}, false));
    RecordingWorker& subject = makeWorker();
    subject.stopProcessing();
    subject.startTasks(MaintenanceWorkerTestType::Remove);
    subject.startTasks(MaintenanceWorkerTestType::UpdateDatabase);
    subject.startRemoveByStorageTasks(device);
    EXPECT_EQ(log.count(QStringLiteral("MaintenanceWorker: ")), 1);  // the thread count of the constructor
    EXPECT_TRUE(journal.createdTasks().empty());
}

TEST_P(MaintenanceWorkerTest, StopDropsQueuedTasksAndWaitsForTheRunningOne)
{
    const int running = addSeries({1, 0, 5});
    addSeries({1, 0, 5});
    ASSERT_NO_FATAL_FAILURE(switchOn({int(MaintenanceWorkerTestType::Compression)}, false));
    RecordingWorker& subject = makeWorker();
    subject.startTasks(MaintenanceWorkerTestType::Compression);
    ASSERT_TRUE(waitUntil([&] { return journal.ran() == std::vector<int>{running}; }));
    // stopProcessing blocks until the running task ends, and only this thread releases that task,
    // so the stop needs a thread of its own.
    std::thread stopper([&] { subject.stopProcessing(); });
    // EXPECT rather than ASSERT: returning early here would destroy a joinable std::thread, which
    // terminates the whole test program.
    EXPECT_TRUE(waitUntil([&] { return subject.isStopping(); }));
    // The stop has begun but the held task has not finished, so stopProcessing must still be
    // waiting.
    EXPECT_EQ(journal.finished(), 0);
    journal.release(running);
    stopper.join();
    EXPECT_EQ(journal.finished(), 1);
    // The second compression task was queued behind the first and must have been dropped without
    // running.
    EXPECT_EQ(journal.ran(), std::vector<int>{running});
}

TEST_P(MaintenanceWorkerTest, ThreadCountBelowOneMeansOnePerProcessor)
{
    // Pairs of the stored setting and the expected thread count: 3 and 1 are used as they are, 0
    // and -2 turn into the ideal thread count.
    const std::vector<std::pair<int, int>> counts{
        {3, 3}, {1, 1}, {0, QThread::idealThreadCount()}, {-2, QThread::idealThreadCount()}};
    for (const auto& [stored, used] : counts) {
        SCOPED_TRACE(stored);
        // Stored before the worker is built, because a worker takes its thread count in the
        // constructor.
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setWorkerThreadCount(stored));
        MaintenanceWorker subject(services);
        EXPECT_EQ(subject.threadCount(), used);
        EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] ServerCore Module: MaintenanceWorker: threads for processing "
                                                "tasks: %1")
                                     .arg(used)));
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceWorkerTest);
