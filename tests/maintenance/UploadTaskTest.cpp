/*
 * Runs an UploadTask on the test's own thread against a DICOM peer in the same process, then
 * compares the status stored for the series with what the peer received. A test first adjusts the
 * shared RegionalArchiveSettings and the peer's Behaviour, then stores a series and calls
 * upload(), which builds the handler, the commitment transactions and the task and returns the
 * UPLOADED column. The settings object outlives a single test, so the fixture sets the values it
 * depends on again each time, and changes have to be made before upload() to take part in it.
 * Where a test has to act in the middle of an upload, it hooks into the peer's thread through
 * onFirstStore.
 */
#include "StoredSeries.h"
#include "UpstreamArchivePeer.h"

#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "dicom/codec/DicomCodecs.h"
#include "dimse/AssociationUser.h"
#include "dimse/DicomAssociationPool.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "maintenance/UploadTask.h"
#include "maintenance/UploadTaskOperationHandler.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const std::string uploadTaskTestExplicitLe = UID_LittleEndianExplicitTransferSyntax;
const std::string uploadTaskTestJpegBaseline = UID_JPEGProcess1TransferSyntax;
// The default number of objects in a stored series. The table of failures writes the same 3 as a
// literal for the case where all objects arrive, so the two have to change together.
constexpr int objectsPerSeries = 3;
// Serves both as the storage commitment interval and as the connection time-out; tests that
// measure waiting replace one of them with a longer value.
constexpr int intervalMs = 5000;

// Each test gets a temporary directory and a database of its own, so series, statuses and object
// rows of one test are not seen by the next.
class UploadTaskTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // The codecs have to be registered before an upload that converts: the stored files are
        // explicit little endian, and one test expects them to arrive as JPEG baseline.
        DicomCodecs::registerCodecs();
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20);
        // A fatal assertion inside a helper only leaves the helper. The wrapper makes such a
        // failure end SetUp as well, and the test body is then not run on half-loaded settings.
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
        RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
        ASSERT_TRUE(regional->setEnabled(true));
        ASSERT_TRUE(regional->setAeTitle(QStringLiteral("UPSTREAM")));
        ASSERT_TRUE(regional->setAddress(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(regional->setStorageCommitmentInterval(intervalMs));
        ASSERT_TRUE(regional->setDcmConnectionTimeout(intervalMs));
        ASSERT_TRUE(regional->setPreferredTs(QString()));
    }

    std::unique_ptr<StoredSeries> store(int objects = objectsPerSeries)
    {
        // Counted up before use, so the first series gets the directory store1 and a UID ending in
        // .1, the second store2 and .2. This lets one test hold several series without a clash of
        // files or UIDs.
        ++studies;
        return StoredSeries::create(dir.filePath(QStringLiteral("store%1").arg(studies)),
                                    QStringLiteral("1.2.826.0.1.3680043.9.6.%1").arg(studies), objects, ctShape(8, 8),
                                    EXS_LittleEndianExplicit);
    }

    // Uploads the series to the peer; the associations the pool kept end before the peer does.
    int upload(const StoredSeries& series, UpstreamArchivePeer& peer)
    {
        // EXPECT and not ASSERT, because a fatal assertion can only return from a function without
        // a result, and this one returns the status.
        EXPECT_TRUE(RegionalArchiveSettings::instance()->setPort(peer.port()));
        DicomAssociationPool associations{DicomAssociationPool::Timing()};
        associations.start();
        return upload(series, associations);
    }

    // Uploads the series to the regional archive the settings name, over the pool's associations.
    int upload(const StoredSeries& series, DicomAssociationPool& associations)
    {
        // The handler and the commitment transactions are locals that the task works with, so they
        // are declared before it and outlive it.
        const UploadTaskOperationHandler pipeline(associations);
        StorageCommitmentTransactions commitments;
        UploadTask task(series.seriesId(), 7, pipeline, commitments);
        // The task lives on the stack, so nothing may delete it after it has run.
        task.setAutoDelete(false);
        // Called directly instead of through a thread pool: the call returns when the upload has
        // ended, and the status can be read on the next line without waiting.
        task.run();
        return uploaded(series);
    }

    // Reads the status back from the database, so the tests judge what the task wrote and not what
    // it returned. A null or missing value would read as 0.
    int uploaded(const StoredSeries& series) const
    {
        return db
            ->scalar(QStringLiteral("SELECT UPLOADED FROM SERIES_STATUSES WHERE SERIES_ID = ?"), {series.seriesId()})
            .toInt();
    }

    QTemporaryDir dir;
    // Created in SetUp and not with the fixture, so an unusable temporary directory ends the test
    // before a database is made.
    std::unique_ptr<TestDatabase> db;
    int studies = 0;
};

}  // namespace

TEST_P(UploadTaskTest, EveryObjectArrivesInThePreferredSyntaxAndIsCommitted)
{
    ASSERT_TRUE(
        RegionalArchiveSettings::instance()->setPreferredTs(QString::fromStdString(uploadTaskTestJpegBaseline)));
    // With commitment on, Uploaded also needs the peer's report. The default Behaviour commits as
    // many instances as were requested, so all three are confirmed here.
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setStorageCommitmentEnabled(true));
    const auto series = store();
    ASSERT_TRUE(series);
    UpstreamArchivePeer::Behaviour behaviour;
    // The peer takes the first syntax of this list that a context proposes. Explicit little endian
    // stays as the fallback, so objects would arrive in it if the task did not propose JPEG
    // baseline.
    behaviour.storageSyntaxes = {uploadTaskTestJpegBaseline, uploadTaskTestExplicitLe};
    UpstreamArchivePeer peer(behaviour);
    ASSERT_TRUE(peer.listening());

    EXPECT_EQ(upload(*series, peer), SeriesUploadStatus::Uploaded);
    const auto received = peer.received();
    ASSERT_EQ(received.size(), size_t(objectsPerSeries));
    QStringList uids;
    for (const auto& object : received) {
        uids << QString::fromStdString(object.sopInstanceUid);
        EXPECT_EQ(object.transferSyntax, uploadTaskTestJpegBaseline);
    }
    // The objects may arrive in any order; sorting makes the comparison one of content, with a
    // missing or doubled UID still showing.
    uids.sort();
    EXPECT_EQ(uids, series->sopInstanceUids());
    // One request covers the whole series: three objects, one N-ACTION.
    EXPECT_EQ(peer.commitmentRequests(), 1);
}

TEST_P(UploadTaskTest, ObjectsGoAsStoredWithoutAPreferredSyntax)
{
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setPreferredTs(QStringLiteral("As it is")));
    const auto series = store();
    ASSERT_TRUE(series);
    UpstreamArchivePeer::Behaviour behaviour;
    // Only the syntax the files are stored in is accepted, so a context that proposes another one
    // alone would be refused.
    behaviour.storageSyntaxes = {uploadTaskTestExplicitLe};
    UpstreamArchivePeer peer(behaviour);
    ASSERT_TRUE(peer.listening());

    EXPECT_EQ(upload(*series, peer), SeriesUploadStatus::Uploaded);
    ASSERT_EQ(peer.received().size(), size_t(objectsPerSeries));
    EXPECT_EQ(peer.received().front().transferSyntax, uploadTaskTestExplicitLe);
    EXPECT_EQ(peer.commitmentRequests(), 0);  // commitment is off
}

// An administrator moves the regional archive between two uploads: the associations pooled for the
// old one are not used again, and the second series reaches the new archive.
TEST_P(UploadTaskTest, UploadsAfterASettingsChangeReachTheNewArchive)
{
    UpstreamArchivePeer::Behaviour behaviour;
    behaviour.storageSyntaxes = {uploadTaskTestExplicitLe};
    UpstreamArchivePeer oldArchive(behaviour);
    UpstreamArchivePeer newArchive(behaviour);
    ASSERT_TRUE(oldArchive.listening() && newArchive.listening());
    const auto first = store();
    const auto second = store();
    ASSERT_TRUE(first && second);
    RegionalArchiveSettings& regional = *RegionalArchiveSettings::instance();
    // One pool for both uploads, unlike the upload() that takes a peer and makes a new pool for
    // each call. Only a shared pool can still hold an association with the old archive when the
    // second upload begins.
    DicomAssociationPool associations{DicomAssociationPool::Timing()};
    associations.start();

    ASSERT_TRUE(regional.setPort(oldArchive.port()));
    EXPECT_EQ(upload(*first, associations), SeriesUploadStatus::Uploaded);
    // Makes sure an association with the old archive is really waiting in the pool; without one,
    // the second upload would prove nothing about reuse.
    EXPECT_GT(associations.idleCount(), 0);
    ASSERT_TRUE(regional.setAeTitle(QStringLiteral("UPSTREAM2")));
    ASSERT_TRUE(regional.setPort(newArchive.port()));
    EXPECT_EQ(upload(*second, associations), SeriesUploadStatus::Uploaded);

    const auto uidsOf = [](const UpstreamArchivePeer& archive) {
        QStringList uids;
        for (const auto& object : archive.received())
            uids << QString::fromStdString(object.sopInstanceUid);
        uids.sort();
        return uids;
    };
    // Compared exactly on both sides: an object of the second series sent over an old association
    // would be too many here and missing at the new archive.
    EXPECT_EQ(uidsOf(oldArchive), first->sopInstanceUids());
    EXPECT_EQ(uidsOf(newArchive), second->sopInstanceUids());
    associations.stop();
}

TEST_P(UploadTaskTest, RefusalsAndFailuresGiveTheirStatus)
{
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setStorageCommitmentEnabled(true));
    // Starts from a behaviour that lets an upload through and applies a single change, so each
    // case fails for one reason only.
    const auto with = [](auto change) {
        UpstreamArchivePeer::Behaviour behaviour;
        behaviour.storageSyntaxes = {uploadTaskTestExplicitLe};
        change(behaviour);
        return behaviour;
    };
    using B = UpstreamArchivePeer::Behaviour;
    // The store statuses 0xA900 and 0xC000 both end as ObjectError, 0xA700 as OutOfResources, and
    // the warning 0xB000 counts as a failure too. The task stops at the first such answer, so one
    // of three objects has arrived. An aborted store ends before the peer records the object,
    // which gives 0. The failed commitment shows only after all three were sent: the report
    // commits one of them.
    const struct {
        const char* name;
        UpstreamArchivePeer::Behaviour behaviour;
        int status;
        // How many objects the peer received before the task stopped.
        size_t received;
    } cases[] = {
        {"association rejected", with([](B& b) { b.rejectAssociations = true; }),
         SeriesUploadStatus::AssociationRejected, 0},
        {"no accepted context", with([](B& b) { b.storageSyntaxes.clear(); }), SeriesUploadStatus::NoAcceptedContext,
         0},
        {"out of resources", with([](B& b) { b.storeStatus = 0xA700; }), SeriesUploadStatus::OutOfResources, 1},
        {"error in the object", with([](B& b) { b.storeStatus = 0xC000; }), SeriesUploadStatus::ObjectError, 1},
        {"dataset does not match", with([](B& b) { b.storeStatus = 0xA900; }), SeriesUploadStatus::ObjectError, 1},
        {"a warning", with([](B& b) { b.storeStatus = 0xB000; }), SeriesUploadStatus::Failed, 1},
        {"network dropped", with([](B& b) { b.abortOnStore = true; }), SeriesUploadStatus::FailedTransientNetwork, 0},
        {"commitment failed", with([](B& b) { b.committed = 1; }), SeriesUploadStatus::CommitmentFailed, 3},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new series for each case, since the status is kept per series and an earlier case's
        // result must not pass for this one's.
        const auto series = store();
        ASSERT_TRUE(series);
        UpstreamArchivePeer peer(testCase.behaviour);
        ASSERT_TRUE(peer.listening());
        EXPECT_EQ(upload(*series, peer), testCase.status);
        EXPECT_EQ(peer.received().size(), testCase.received);
    }
}

// The server's stop cuts an upload short wherever it waits on the archive: the task ends at once
// and leaves the series' status for the next run.
TEST_P(UploadTaskTest, AStopCutsTheUploadShortAndLeavesItForTheNextRun)
{
    // One minute, so that an upload waiting for its report cannot end within the five seconds
    // allowed below just because the interval ran out.
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setStorageCommitmentInterval(60000));
    // Far below the upload time-out (15 s) and the commitment interval.
    constexpr qint64 promptMs = 5000;
    std::atomic<bool> waiting{false};
    std::atomic<bool> answer{false};
    UpstreamArchivePeer::Behaviour unanswered;
    unanswered.storageSyntaxes = {uploadTaskTestExplicitLe};
    // Holds the answer to the first store back until the test sets answer. The 30 second limit
    // lets the peer's thread end even if that never happens.
    unanswered.onFirstStore = [&waiting, &answer] {
        waiting = true;
        for (QDeadlineTimer deadline(30000); !answer && !deadline.hasExpired();)
            QThread::msleep(10);
    };
    UpstreamArchivePeer::Behaviour unreported;
    unreported.storageSyntaxes = {uploadTaskTestExplicitLe};
    unreported.reports = false;
    const struct {
        const char* name;
        const UpstreamArchivePeer::Behaviour& behaviour;
        bool commitment;
    } cases[] = {
        {"store never answered", unanswered, false},
        {"commitment never reported", unreported, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setStorageCommitmentEnabled(testCase.commitment));
        const auto series = store();
        ASSERT_TRUE(series);
        // Both flags are shared by all cases, so they are cleared before the new peer can start a
        // thread that uses them.
        waiting = false;
        answer = false;
        UpstreamArchivePeer peer(testCase.behaviour);
        ASSERT_TRUE(peer.listening());
        // Other cases of this process open associations again.
        struct ResumedAtEnd {
            // Done in a destructor so that the cancellation is lifted even when an assertion
            // leaves the loop early, and before the next case uploads.
            ~ResumedAtEnd() { AssociationUser::resumeAll(); }
        } resumed;
        // Cancels only once the upload is really waiting: in the first case the store hook sets
        // waiting, in the second the peer has counted a commitment request. After ten seconds it
        // cancels anyway, so join() cannot hang.
        std::thread stop([&waiting, &peer] {
            for (QDeadlineTimer deadline(10000); !waiting && peer.commitmentRequests() == 0 && !deadline.hasExpired();)
                QThread::msleep(10);
            AssociationUser::cancelAll();
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(upload(*series, peer), SeriesUploadStatus::Unknown);
        EXPECT_LT(clock.elapsed(), promptMs);
        stop.join();
        // Releases the peer's thread from the store hook. The peer's destructor joins that thread
        // at the end of the loop body and would otherwise sit out the rest of the 30 seconds.
        answer = true;
    }
}

TEST_P(UploadTaskTest, UnusableSeriesAndSettingsFail)
{
    UpstreamArchivePeer::Behaviour behaviour;
    behaviour.storageSyntaxes = {uploadTaskTestExplicitLe};
    UpstreamArchivePeer peer(behaviour);
    ASSERT_TRUE(peer.listening());

    // No objects at all.
    const auto empty = store(1);
    ASSERT_TRUE(empty);
    // Removes the object rows but keeps the series, which leaves a series with nothing to send.
    // The next series is stored after this and has its objects.
    db->exec(QStringLiteral("DELETE FROM DICOM_OBJECTS"));
    LogCapture log;
    EXPECT_EQ(upload(*empty, peer), SeriesUploadStatus::Failed);
    EXPECT_TRUE(log.contains(
        QStringLiteral("UploadTask: The Series with ID %1 has no objects to upload").arg(empty->seriesId())));

    // A preferred syntax that names none.
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setPreferredTs(QStringLiteral("NoSuchSyntax")));
    const auto series = store();
    ASSERT_TRUE(series);
    EXPECT_EQ(upload(*series, peer), SeriesUploadStatus::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("SelectTSForUploadCommand: Invalid preferred transfer syntax")));
    // Covers both uploads: neither the empty series nor the unknown syntax brought an object to
    // the peer.
    EXPECT_TRUE(peer.received().empty());
}

TEST_P(UploadTaskTest, ASeriesThatGainsObjectsMeanwhileIsLeftForTheNextRun)
{
    const auto series = store();
    ASSERT_TRUE(series);
    // Sets a known status first, the one the check below reads back as FailedTransientNetwork, so
    // that an untouched status can be told from a written one.
    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 3"));
    UpstreamArchivePeer::Behaviour behaviour;
    behaviour.storageSyntaxes = {uploadTaskTestExplicitLe};
    const StoredSeries* target = series.get();
    // Runs before the first store is answered, so the row appears while the upload is under way.
    // The pointer stays valid because the series is declared before the peer and outlives its
    // threads.
    behaviour.onFirstStore = [target] { target->addObjectRow(QStringLiteral("1.2.826.0.1.3680043.9.6.99")); };
    UpstreamArchivePeer peer(behaviour);
    ASSERT_TRUE(peer.listening());

    // Every object sent, yet the status stays as it was.
    EXPECT_EQ(upload(*series, peer), SeriesUploadStatus::FailedTransientNetwork);
    // Three and not four: the object added during the upload is not part of it.
    EXPECT_EQ(peer.received().size(), size_t(objectsPerSeries));
    // The series is selected again by the next batch.
    SqlConnection connection;
    const DbResult<QVector<int>> selected = SeriesDAO::searchForUpload(connection, SeriesSelectionSettings());
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, QVector<int>({series->seriesId()}));
}

TEST_P(UploadTaskTest, AStoreAnsweredLaterThanTheUploadTimeoutFails)
{
    // Raised to a minute so that the connection time-out cannot be what ends the three second
    // wait.
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setDcmConnectionTimeout(60000));
    UpstreamArchivePeer::Behaviour behaviour;
    behaviour.storageSyntaxes = {uploadTaskTestExplicitLe};
    // A slow archive: its first answer comes after three seconds.
    behaviour.onFirstStore = [] { QThread::msleep(3000); };
    // With 5000 ms the limit is five seconds and the answer after three is in time. With 1500 ms
    // it becomes one second, and the same answer is too late.
    const struct {
        int uploadTimeoutMs;
        bool uploaded;
    } cases[] = {
        {5000, true},
        // Whole seconds rounded down: one second.
        {1500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uploadTimeoutMs);
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setUploadTimeout(c.uploadTimeoutMs));
        const auto series = store(1);
        ASSERT_TRUE(series);
        UpstreamArchivePeer peer(behaviour);
        ASSERT_TRUE(peer.listening());
        // Compares only whether the upload succeeded, so the test does not fix which failure
        // status a late answer gives.
        EXPECT_EQ(upload(*series, peer) == SeriesUploadStatus::Uploaded, c.uploaded);
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(UploadTaskTest);
