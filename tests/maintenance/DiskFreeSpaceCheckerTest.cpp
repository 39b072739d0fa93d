/*
 * Checks how free disk space turns into stored values, events, log lines and removal requests. The
 * fixture gives each test its own database and folder, builds the store pipeline that the checker
 * needs, and records the events raised. Most tests set the limits, insert storage rows and call
 * checkStorages twice on the same checker, which separates what is reported once from what is
 * repeated at each check. Free space is that of the real volume, so limits are chosen far above or
 * below it; one test mounts a tiny volume and another runs the checker's thread.
 */
#include "StoredSeries.h"

#include "maintenance/DiskFreeSpaceChecker.h"
#include "notify/EventSource.h"
#include "core/KnownFolders.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"
#include "support/IndexRecords.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/SmallVolume.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QMutex>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace {

// As a limit it exceeds any free space an int can hold in MiB, so an available storage falls below
// it.
constexpr int most = std::numeric_limits<int>::max();
// Above any real volume's free MiB, and still twice representable (the notify limit's default).
constexpr int huge = 1 << 29;

using RaisedEvent = std::pair<EventType, int>;

class DiskFreeSpaceCheckerTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
        // Built from references to members declared before it, which are therefore still alive
        // when it is destroyed.
        storePipeline = std::make_unique<StoreDicomFileOperationManager>(eventSource, folders, retrieved);
        // Connected without a receiver object, so the lambda runs on whichever thread sends the
        // event; the mutex guards the list for that reason.
        events = QObject::connect(&eventSource, &EventSource::sendEvent, [this](const Event& event) {
            const EventData& data = *event.data();
            QMutexLocker locker(&raisedMutex);
            raisedEvents.append({data.type, data.context.value(QStringLiteral("storageId")).toInt()});
        });
    }

    // The lambda uses this fixture's mutex and list, which are destroyed before eventSource, so
    // the connection has to end first.
    void TearDown() override { QObject::disconnect(events); }

    // A storage row over an existing folder, or over a path that does not exist.
    int storage(const QString& name, bool exists = true) const
    {
        const QString path = dir.filePath(name);
        if (exists) {
            // EXPECT instead of ASSERT, because the fatal macros cannot be used in a function that
            // returns a value.
            EXPECT_TRUE(QDir().mkpath(path));
        }
        return IndexRecords::insertDevice(path);
    }

    // The two limits live in different settings objects: the store limit in the services settings,
    // the notify limit in the archiving settings.
    static void setLimits(int store, int notify)
    {
        ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(store));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(notify));
    }
    static void setRemoval(bool enabled, int threshold)
    {
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveByStorageEnabled(enabled));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveThreshold(threshold));
    }

    int storedFreeSpace(int id) const
    {
        return db->scalar(QStringLiteral("SELECT FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ID = ?"), {id}).toInt();
    }
    // Lets a test plant a value that no check would write, so that a later read shows whether the
    // check touched the row.
    void setStoredFreeSpace(int id, int value) const
    {
        db->exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = ? WHERE ID = ?"), {value, id});
    }

    // The storage ids of the checker's removal requests, as they come.
    static void collectRequests(DiskFreeSpaceChecker& checker, QVector<int>& requests)
    {
        // Appends without a lock, so it suits tests that call checkStorages on their own thread.
        // The vector is held by reference and has to exist while the checker emits.
        QObject::connect(&checker, &DiskFreeSpaceChecker::freeUpStorage,
                         [&requests](int storageId) { requests.append(storageId); });
    }

    void clearRaised()
    {
        QMutexLocker locker(&raisedMutex);
        raisedEvents.clear();
    }
    // Returns a copy taken under the lock, so the caller can compare it while further events come
    // in.
    QList<RaisedEvent> raised()
    {
        QMutexLocker locker(&raisedMutex);
        return raisedEvents;
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    EventSource eventSource;
    KnownFolders folders;
    RegionalArchiveRetrievedObjects retrieved;
    std::unique_ptr<StoreDicomFileOperationManager> storePipeline;
    QMetaObject::Connection events;
    QMutex raisedMutex;
    QList<RaisedEvent> raisedEvents;
};

}  // namespace

TEST_P(DiskFreeSpaceCheckerTest, EachEventGoesOncePerStorageAcrossChecks)
{
    // With store limit 1 and notify limit most, a normal volume lies between the two and is only
    // running out. With huge as store limit the same volume counts as full; huge is 536870912, and
    // its double, 1073741824, still fits an int. A missing path wins over the limits and gives
    // UnavailableStorage.
    const struct {
        const char* name;
        int storeLimit;
        int notifyLimit;
        bool pathsExist;
        EventType expected;  // None: no event at all
        bool noneFree;  // "All devices have no free space" at every check
    } cases[] = {
        {"free space below the notify limit", 1, most, true, EventType::RunningOutFreeSpace, false},
        {"notify limit 0", 1, 0, true, EventType::None, false},
        {"free space at or below the store limit", huge, -1, true, EventType::FreeSpaceIsOver, true},
        {"storage paths that do not exist", 1, most, false, EventType::UnavailableStorage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Switches off the storages of earlier rows, so the checks see just the two added below.
        db->exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0"));
        ASSERT_NO_FATAL_FAILURE(setLimits(c.storeLimit, c.notifyLimit));
        const int first = storage(QStringLiteral("%1-a").arg(c.name), c.pathsExist);
        const int second = storage(QStringLiteral("%1-b").arg(c.name), c.pathsExist);
        LogCapture log;
        clearRaised();
        DiskFreeSpaceChecker checker(*storePipeline, eventSource);

        checker.checkStorages();
        checker.checkStorages();

        // Two checks of two storages give two events, not four, in the order the storages were
        // inserted.
        const QList<RaisedEvent> expected = c.expected == EventType::None
            ? QList<RaisedEvent>()
            : QList<RaisedEvent>{{c.expected, first}, {c.expected, second}};
        EXPECT_EQ(raised(), expected);
        // Unlike the events, this log line is repeated, so two checks give a count of 2.
        EXPECT_EQ(log.count(QStringLiteral("All devices have no free space")), c.noneFree ? 2 : 0);
        const QString unavailable = QStringLiteral("Disk %1 is enabled but unavailable");
        EXPECT_EQ(log.count(unavailable.arg(dir.filePath(QStringLiteral("%1-a").arg(c.name)))), c.pathsExist ? 0 : 2)
            << "at each check";
    }
}

TEST_P(DiskFreeSpaceCheckerTest, FreeSpaceIsStoredAtEveryCheckAndDisabledStoragesAreLeftAlone)
{
    const int reachable = storage(QStringLiteral("a"));
    const int missing = storage(QStringLiteral("missing"), false);
    const int disabled = storage(QStringLiteral("off"));
    db->exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0 WHERE ID = ?"), {disabled});
    DiskFreeSpaceChecker checker(*storePipeline, eventSource);
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        // Planted before each pass, so the second check has to write the values again instead of
        // profiting from the first.
        setStoredFreeSpace(reachable, -1);
        setStoredFreeSpace(missing, -1);
        setStoredFreeSpace(disabled, -1);

        checker.checkStorages();

        EXPECT_GT(storedFreeSpace(reachable), 0);
        // An unreachable storage is stored as 0 rather than keeping its last value, while the
        // disabled one below keeps the planted -1.
        EXPECT_EQ(storedFreeSpace(missing), 0);
        EXPECT_EQ(storedFreeSpace(disabled), -1);
    }
}

TEST_P(DiskFreeSpaceCheckerTest, RemovalByStorageIsAskedAtEveryCheckBelowTheThreshold)
{
    // Removal needs all three: the switch on, free space below the threshold, and a path that
    // exists. Each of the last three rows takes away one of them.
    const struct {
        const char* name;
        bool enabled;
        int threshold;
        bool pathExists;
        int requests;  // over two checks
    } cases[] = {
        {"below the threshold", true, most, true, 2},
        {"removal by storage off", false, most, true, 0},
        {"above the threshold", true, 1, true, 0},
        {"unavailable storage", true, most, false, 0},
    };
    // The lowest limits keep a normal volume from counting as full, so the threshold alone decides
    // about removal.
    ASSERT_NO_FATAL_FAILURE(setLimits(1, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db->exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0"));
        const int id = storage(QString::fromLatin1(c.name), c.pathExists);
        ASSERT_NO_FATAL_FAILURE(setRemoval(c.enabled, c.threshold));
        DiskFreeSpaceChecker checker(*storePipeline, eventSource);
        QVector<int> requests;
        collectRequests(checker, requests);

        checker.checkStorages();
        checker.checkStorages();

        // Builds a vector of that many copies of the id: 2 gives {id, id}, 0 gives an empty one.
        // The comparison thus checks both the number of requests and their storage.
        EXPECT_EQ(requests, QVector<int>(c.requests, id));
    }
}

// Without any storage rows the checker still reports the lack of space in the log, but there is no
// storage that an event or a removal request could name.
TEST_P(DiskFreeSpaceCheckerTest, NoEnabledStorageMeansNoFreeSpace)
{
    LogCapture log;
    DiskFreeSpaceChecker checker(*storePipeline, eventSource);
    QVector<int> requests;
    collectRequests(checker, requests);
    ASSERT_NO_FATAL_FAILURE(setRemoval(true, most));

    checker.checkStorages();

    EXPECT_TRUE(log.contains(QStringLiteral("All devices have no free space")));
    EXPECT_TRUE(raised().isEmpty());
    EXPECT_EQ(requests.count(), 0);
}

// With the default limits a storage of a few MiB is full: it is reported once and freed at every
// check; once it has less than 1 MiB left it counts as unavailable and is no longer freed.
TEST_P(DiskFreeSpaceCheckerTest, SmallVolumeIsReportedOnceAndFreedWithDefaultLimits)
{
    // Mounting needs rights that a build machine may not grant, so the test is skipped there
    // instead of failing.
    SmallVolume volume(3 * 1024 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const int id = IndexRecords::insertDevice(volume.path());
    // setLimits is not called here, so the limits loaded in SetUp stay in force.
    ASSERT_NO_FATAL_FAILURE(setRemoval(true, 0));
    DiskFreeSpaceChecker checker(*storePipeline, eventSource);
    QVector<int> requests;
    collectRequests(checker, requests);

    checker.checkStorages();
    checker.checkStorages();
    // FREE_SPACE is kept in MiB: the 3145728 bytes of the empty volume are stored as 3.
    EXPECT_EQ(storedFreeSpace(id), 3);
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(raised(), (QList<RaisedEvent>{{EventType::FreeSpaceIsOver, id}}));

    ASSERT_TRUE(volume.fill());
    checker.checkStorages();
    checker.checkStorages();
    EXPECT_EQ(storedFreeSpace(id), 0);
    // Still the two requests from before the volume was filled; the two later checks added none.
    EXPECT_EQ(requests.count(), 2);
    // The change from full to unavailable raises one new event, and the earlier one is not sent
    // again.
    EXPECT_EQ(raised(), (QList<RaisedEvent>{{EventType::FreeSpaceIsOver, id}, {EventType::UnavailableStorage, id}}));
}

// The checker checks once as it starts, on its own thread, lists the storages with room, and stops
// when told to.
TEST_P(DiskFreeSpaceCheckerTest, ThreadChecksAtStartAndStopsWhenAsked)
{
    ASSERT_NO_FATAL_FAILURE(setLimits(1, 0));
    ASSERT_NO_FATAL_FAILURE(setRemoval(true, most));
    const int id = storage(QStringLiteral("a"));
    // The planted -1 lets the wait below recognise the first check by a value above 0.
    setStoredFreeSpace(id, -1);
    LogCapture log;
    DiskFreeSpaceChecker checker(*storePipeline, eventSource);
    QMutex mutex;
    QVector<QThread*> checkThreads;
    // The direct connection runs the lambda on the emitting thread. The checker object belongs to
    // the test's thread, so a queued call would record that thread, if it ran at all.
    QObject::connect(
        &checker, &DiskFreeSpaceChecker::freeUpStorage, &checker,
        [&] {
            QMutexLocker lock(&mutex);
            checkThreads.append(QThread::currentThread());
        },
        Qt::DirectConnection);

    checker.start();
    ASSERT_TRUE(waitUntil([&] { return storedFreeSpace(id) > 0; }));
    // Stored free space alone does not show that the list of storages has been logged, so the test
    // waits for the path before it stops the checker.
    ASSERT_TRUE(log.waitFor(dir.filePath(QStringLiteral("a"))));
    checker.stop();
    EXPECT_TRUE(log.contains(QStringLiteral("Available storage devices: ")));
    QMutexLocker lock(&mutex);
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(checkThreads.isEmpty());
    for (QThread* thread : qAsConst(checkThreads))
        EXPECT_NE(thread, QThread::currentThread());
}

// Runs the fixture's tests for the SqlDialect parameters, since the checker reads and writes its
// storage rows through SQL.
INSTANTIATE_FOR_BOTH_DIALECTS(DiskFreeSpaceCheckerTest);
