/*
 * Checks that removing a series deletes its rows, hands back the paths of its objects' files, and
 * takes the study along once no series is left in it. The removal runs on a connection of its own.
 * The last two tests start it in a second thread while the test's own transaction holds
 * uncommitted rows, wait until it is blocked on a lock, and then commit. That order is needed: a
 * commit before the wait would leave no overlap to test, and asking for the result before the
 * commit would wait on a removal that is itself waiting.
 */
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SeriesRemoval.h"
#include "db/SqlConnection.h"
#include "support/IndexRecords.h"
#include "support/LockWaits.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Folds a DbResult into one value that a table of steps can hold and EXPECT_EQ can compare.
enum class Outcome { Removed, NotFound, Failed };

// Success is tested first; of the rest, "not found" is kept apart from real errors, so a broken
// statement cannot pass for a missing series.
Outcome outcomeOf(const DbResult<SeriesRemoval::Removed>& result)
{
    return result ? Outcome::Removed : result.isNotFound() ? Outcome::NotFound : Outcome::Failed;
}

// The removal on a connection of its own; a removal that found nothing has no paths.
DbResult<SeriesRemoval::Removed> removeSeries(const QString& seriesUid)
{
    // Made inside the function, so the removal never shares the test's transaction. On the same
    // connection it would see the uncommitted rows and have no lock to wait for.
    SqlConnection connection;
    return SeriesRemoval::remove(connection, seriesUid);
}

DbResult<SeriesRemoval::Removed> removeSeriesById(int seriesId)
{
    SqlConnection connection;
    return SeriesRemoval::removeById(connection, seriesId);
}

const QString studyUid = QStringLiteral("1.2.1");
// Must be the UID that storeStudy gives the first series of the study.
const QString firstSeries = QStringLiteral("1.2.1.1");

// A study 1.2.1 whose series 1.2.1.1 holds two objects, and another study 1.2.2.
class SeriesRemovalTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Study 1.2.2 with its one object is a bystander: it must survive each removal in these tests.
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        deviceId = IndexRecords::insertDevice();
        studyId = IndexRecords::storeStudy(studyUid, QStringLiteral("P1"), QStringLiteral("A"), deviceId, 2);
        IndexRecords::storeStudy(QStringLiteral("1.2.2"), QStringLiteral("P2"), QStringLiteral("B"), deviceId, 1);
    }

    int count(const QString& sql) const { return db->scalar(sql).toInt(); }
    int studiesNamed(const QString& uid) const
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '%1'").arg(uid));
    }

    // A second series of the study with one object, on the caller's open transaction.
    void addSeries(SqlConnection& connection) const
    {
        const auto series = IndexRecords::series(studyId, QStringLiteral("1.2.1.2"));
        ASSERT_TRUE(SeriesDAO::insert(connection, *series));
        // The object refers to the series by its id, so the series row goes in first.
        const auto object = IndexRecords::object(series->id, deviceId, QStringLiteral("1.2.1.2.1"));
        ASSERT_TRUE(DicomObjectsDAO::insert(connection, *object));
    }

    // Whether the removal on another connection waits for a lock held by the test.
    bool removalWaits() const { return statementWaitsForLock(*db, QStringLiteral("%FOR UPDATE")); }

    std::unique_ptr<TestDatabase> db;
    int deviceId = -1;
    int studyId = -1;
};

}  // namespace

// The steps run in order on the same rows, each starting from what the one before left.
TEST_P(SeriesRemovalTest, TheStudyGoesWithItsLastSeriesOnly)
{
    {
        // The inner block ends this connection's use before the removals start, so that its
        // transaction cannot hold them up.
        const auto connection = newTransaction();
        // An ASSERT inside addSeries leaves only addSeries; this wrapper stops the test as well.
        ASSERT_NO_FATAL_FAILURE(addSeries(*connection));
        ASSERT_TRUE(connection->commit());
    }
    // Objects start at 2 + 1 + 1 = 4: two in the first series, one in the added series, one in the
    // other study. The first removal leaves 2 and the last leaves 1. The unknown and the repeated
    // UID change nothing.
    const struct {
        QString seriesUid;
        Outcome outcome;
        int paths;
        bool studyRemoved;
        int studiesLeft;
        int objectsLeft;
    } steps[] = {
        {QStringLiteral("9.9.9"), Outcome::NotFound, 0, false, 2, 4},
        {firstSeries, Outcome::Removed, 2, false, 2, 2},
        {firstSeries, Outcome::NotFound, 0, false, 2, 2},
        {QStringLiteral("1.2.1.2"), Outcome::Removed, 1, true, 1, 1},
    };
    for (const auto& step : steps) {
        const DbResult<SeriesRemoval::Removed> result = removeSeries(step.seriesUid);
        EXPECT_EQ(outcomeOf(result), step.outcome) << step.seriesUid.toStdString();
        // A removal that found nothing falls back to a default Removed, so its row is checked for
        // no paths and studyRemoved false.
        const SeriesRemoval::Removed removed = result.valueOr({});
        EXPECT_EQ(removed.paths.size(), step.paths) << step.seriesUid.toStdString();
        EXPECT_EQ(removed.studyRemoved, step.studyRemoved) << step.seriesUid.toStdString();
        EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), step.studiesLeft) << step.seriesUid.toStdString();
        EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), step.objectsLeft) << step.seriesUid.toStdString();
    }
    EXPECT_EQ(studiesNamed(studyUid), 0);
    EXPECT_EQ(studiesNamed(QStringLiteral("1.2.2")), 1);
    // Status rows go with their series; the one left belongs to study 1.2.2.
    EXPECT_EQ(db->rowCount(QStringLiteral("SERIES_STATUSES")), 1);
}

TEST_P(SeriesRemovalTest, ByRowIdAsByUid)
{
    const int seriesId = IndexRecords::storedSeriesId(firstSeries);
    // Without a stored series, the NotFound at the end would prove nothing.
    ASSERT_GT(seriesId, 0);
    const DbResult<SeriesRemoval::Removed> removed = removeSeriesById(seriesId);
    ASSERT_EQ(outcomeOf(removed), Outcome::Removed);
    EXPECT_EQ(removed->paths.size(), 2);
    // No second series is added here, so the first series is also the last and the study goes with
    // it.
    EXPECT_TRUE(removed->studyRemoved);
    EXPECT_EQ(studiesNamed(studyUid), 0);
    EXPECT_EQ(studiesNamed(QStringLiteral("1.2.2")), 1);

    const DbResult<SeriesRemoval::Removed> again = removeSeriesById(seriesId);
    EXPECT_EQ(outcomeOf(again), Outcome::NotFound);
}

TEST_P(SeriesRemovalTest, ASeriesAddedMeanwhileKeepsTheStudy)
{
    // A store adding a series to the study holds its transaction while the last old series goes.
    const auto store = newTransaction();
    ASSERT_NO_FATAL_FAILURE(addSeries(*store));
    auto removal = std::async(std::launch::async, [] { return removeSeries(firstSeries); });
    // Proves that the removal has reached its lock while the store is still open. Without this
    // wait it could run entirely after the commit, and the test would pass without any overlap.
    EXPECT_TRUE(waitUntil([this] { return removalWaits(); }, 20000));
    // Releases the lock and makes the new series visible to the removal.
    ASSERT_TRUE(store->commit());

    const DbResult<SeriesRemoval::Removed> result = removal.get();
    ASSERT_EQ(outcomeOf(result), Outcome::Removed);
    EXPECT_FALSE(result->studyRemoved);
    EXPECT_EQ(studiesNamed(studyUid), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '1.2.1.2.1'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOM_SERIES WHERE SERIES_UID = '1.2.1.1'")), 0);
}

TEST_P(SeriesRemovalTest, AnObjectAddedMeanwhileIsRemovedWithItsFile)
{
    // A store adding an object to the series being removed: the removal waits for it and then
    // hands out its file too, so no file outlives its row unnoticed.
    const int seriesId = IndexRecords::storedSeriesId(firstSeries);
    ASSERT_GT(seriesId, 0);
    const auto store = newTransaction();
    const auto object = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.3"));
    ASSERT_TRUE(DicomObjectsDAO::insert(*store, *object));
    auto removal = std::async(std::launch::async, [] { return removeSeries(firstSeries); });
    EXPECT_TRUE(waitUntil([this] { return removalWaits(); }, 20000));
    ASSERT_TRUE(store->commit());

    const DbResult<SeriesRemoval::Removed> result = removal.get();
    ASSERT_EQ(outcomeOf(result), Outcome::Removed);
    // The two stored objects plus the one committed during the wait.
    EXPECT_EQ(result->paths.size(), 3);
    // The object's UID is part of its path, so the filter finds the late file by its UID.
    EXPECT_TRUE(result->paths.filter(QStringLiteral("1.2.1.1.3")).size() == 1) << result->paths.join(' ').toStdString();
    EXPECT_TRUE(result->studyRemoved);
    EXPECT_EQ(studiesNamed(studyUid), 0);
    // What remains is the object of study 1.2.2.
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SeriesRemovalTest);
