/*
 * Checks that the study, series and object rows of a stored object become visible together, and
 * that several transactions storing into the same study end up sharing one study row and one
 * series row. The store() helper does the three inserts on a connection the caller holds, and the
 * caller decides about the commit. The tests then compare what store() reported with row counts
 * read apart from that connection. Two of them run transactions on threads of their own to meet
 * uncommitted rows, and the last one checks removal.
 */
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "db/StudyRemoval.h"
#include "support/IndexRecords.h"
#include "support/LockWaits.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

// Adding objects to the index the way the store pipeline does: study, series and object rows in
// one transaction on one connection.
namespace {

class IndexTransactionTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam(), 20);
        deviceId = IndexRecords::insertDevice();
    }

    int count(const char* table) const
    {
        // The table name is put into the text because SQL takes no bound value in its place. The
        // count does not go through the connection of a test's transaction, so it shows what has
        // been committed.
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt();
    }

    // The study, series and object of one stored object, on the given transaction.
    struct Stored {
        // The ids stay -1 and ok stays false until their step succeeds, so a store that broke off
        // shows how far it came.
        int studyId = -1;
        int seriesId = -1;
        // Taken from the series record after the insert, so for a known series it can differ from
        // the modality passed in.
        QString seriesModality;
        // Whether this store made the study (series) row rather than finding it.
        bool studyMade = false;
        bool seriesMade = false;
        bool ok = false;
    };
    // Each insert needs the row id of the one before, so the order study, series, object is fixed.
    // The DAO leaves the id in the record whether it made the row or found it, and the steps after
    // a failed one are skipped.
    Stored store(SqlConnection& connection, const QString& studyUid, const QString& sopUid,
                 const QString& modality = QStringLiteral("CT")) const
    {
        Stored stored;
        const auto study = IndexRecords::study(studyUid);
        const DbResult<bool> studyMade = StudyDAO::insert(connection, *study);
        // Tests whether the statement failed. A false inside a good result is no failure: it means
        // the study was already there.
        if (!studyMade)
            return stored;
        stored.studyId = study->id;
        stored.studyMade = *studyMade;
        const auto series = IndexRecords::series(study->id, studyUid + QStringLiteral(".1"), modality);
        const DbResult<bool> seriesMade = SeriesDAO::insert(connection, *series);
        if (!seriesMade)
            return stored;
        stored.seriesId = series->id;
        stored.seriesMade = *seriesMade;
        stored.seriesModality = series->modality;
        const auto object = IndexRecords::object(series->id, deviceId, sopUid);
        stored.ok = DicomObjectsDAO::insert(connection, *object).succeeded();
        return stored;
    }

    // Whether the study insert of another connection waits (for the first transaction's row).
    bool aStudyInsertWaits() const { return statementWaitsForLock(*db, QStringLiteral("INSERT INTO DICOM_STUDIES%")); }

    std::unique_ptr<TestDatabase> db;
    int deviceId = -1;
};

}  // namespace

TEST_P(IndexTransactionTest, RowsAppearWithTheCommitAndVanishWithTheRollback)
{
    {
        const auto connection = newTransaction();
        ASSERT_TRUE(store(*connection, QStringLiteral("1.2.1"), QStringLiteral("1.2.1.1.1")).ok);
        // the holder's end rolls back what was not committed
    }
    // store() never names SERIES_STATUSES; its row has to come and go with the series row.
    for (const char* table : {"DICOM_STUDIES", "DICOM_SERIES", "SERIES_STATUSES", "DICOM_OBJECTS"})
        EXPECT_EQ(count(table), 0) << table;

    // The same UIDs are stored again, which also shows that the rolled back attempt left nothing
    // in the way.
    const auto connection = newTransaction();
    const Stored stored = store(*connection, QStringLiteral("1.2.1"), QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(stored.ok);
    EXPECT_GT(stored.studyId, 0);
    EXPECT_GT(stored.seriesId, 0);
    ASSERT_TRUE(connection->commit());
    for (const char* table : {"DICOM_STUDIES", "DICOM_SERIES", "SERIES_STATUSES", "DICOM_OBJECTS"})
        EXPECT_EQ(count(table), 1) << table;
    // The ids handed back before the commit must be the ones the committed rows refer to.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT SERIES_ID FROM DICOM_OBJECTS")).toInt(), stored.seriesId);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES")).toInt(), stored.studyId);
}

TEST_P(IndexTransactionTest, AKnownStudyAndSeriesAreFoundInsideTheTransaction)
{
    const auto first = newTransaction();
    const Stored original = store(*first, QStringLiteral("1.2.1"), QStringLiteral("1.2.1.1.1"), QStringLiteral("MR"));
    ASSERT_TRUE(original.ok);
    EXPECT_TRUE(original.studyMade);
    EXPECT_TRUE(original.seriesMade);
    ASSERT_TRUE(first->commit());

    const auto second = newTransaction();
    // Same study and series UID, new object UID, and CT where the first store said MR: one object
    // row is added and nothing else.
    const Stored again = store(*second, QStringLiteral("1.2.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("CT"));
    ASSERT_TRUE(again.ok);  // the failed inserts did not end the transaction
    EXPECT_EQ(again.studyId, original.studyId);
    EXPECT_EQ(again.seriesId, original.seriesId);
    EXPECT_EQ(again.seriesModality, QStringLiteral("MR"));  // the stored modality wins
    ASSERT_TRUE(second->commit());
    EXPECT_EQ(count("DICOM_STUDIES"), 1);
    EXPECT_EQ(count("DICOM_SERIES"), 1);
    EXPECT_EQ(count("DICOM_OBJECTS"), 2);
    EXPECT_FALSE(again.studyMade);
    EXPECT_FALSE(again.seriesMade);
}

TEST_P(IndexTransactionTest, AnInsertWaitingForAnotherAssociationFindsItsRowAfterTheCommit)
{
    const auto first = newTransaction();
    ASSERT_TRUE(store(*first, QStringLiteral("1.2.1"), QStringLiteral("1.2.1.1.1")).ok);

    // The second association read before the first committed, then meets the first one's rows.
    auto second = std::async(std::launch::async, [this] {
        const auto connection = newTransaction();
        // This read comes before the commit on purpose. Where a database keeps the snapshot of a
        // transaction's first read, a later plain SELECT would not show the first one's row, yet
        // store() must still return its id.
        EXPECT_TRUE(connection->query().exec(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES")));
        const Stored stored = store(*connection, QStringLiteral("1.2.1"), QStringLiteral("1.2.1.1.2"));
        EXPECT_TRUE(connection->commit());
        return stored;
    });
    // Committing before the insert is seen waiting would leave the blocked case untested. EXPECT
    // lets the test go on to the commit: returning here would destroy the future first, which
    // waits for a thread that waits for the first transaction's lock.
    EXPECT_TRUE(waitUntil([this] { return aStudyInsertWaits(); }, 20000));
    ASSERT_TRUE(first->commit());

    // get() returns when the thread has committed, so the counts below include its object.
    const Stored stored = second.get();
    EXPECT_TRUE(stored.ok);
    EXPECT_EQ(count("DICOM_STUDIES"), 1);
    EXPECT_EQ(count("DICOM_SERIES"), 1);
    EXPECT_EQ(count("DICOM_OBJECTS"), 2);
}

TEST_P(IndexTransactionTest, ConcurrentFirstObjectsOfOneStudyShareItsRows)
{
    // Also the number the gate below waits for and the number of object rows at the end.
    constexpr int associations = 8;
    std::mutex mutex;
    std::condition_variable ready;
    int waiting = 0;
    std::vector<std::future<Stored>> results;
    for (int i = 0; i < associations; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is shared by
        // reference and outlives the threads, since results is declared last and its futures wait
        // for them when destroyed.
        results.push_back(std::async(std::launch::async, [&, i] {
            const auto connection = newTransaction();
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                ready.notify_all();
                // Holds each thread, its transaction already open, until all 8 have arrived. The
                // last one raises waiting to 8, wakes the others and passes straight through, so
                // the inserts start close together.
                ready.wait(lock, [&] { return waiting == associations; });
            }
            const Stored stored = store(*connection, QStringLiteral("1.2.1"), QStringLiteral("1.2.1.1.%1").arg(i + 1));
            EXPECT_TRUE(connection->commit());
            return stored;
        }));
    }
    std::set<int> studyIds;
    std::set<int> seriesIds;
    int studiesMade = 0;
    int seriesMade = 0;
    for (auto& result : results) {
        const Stored stored = result.get();
        EXPECT_TRUE(stored.ok);
        // Eight stores that share one row leave a single id in the set.
        studyIds.insert(stored.studyId);
        seriesIds.insert(stored.seriesId);
        studiesMade += stored.studyMade ? 1 : 0;
        seriesMade += stored.seriesMade ? 1 : 0;
    }
    // Exactly one association tells that it made each row.
    EXPECT_EQ(studiesMade, 1);
    EXPECT_EQ(seriesMade, 1);
    EXPECT_EQ(studyIds.size(), 1u);
    EXPECT_EQ(seriesIds.size(), 1u);
    EXPECT_EQ(count("DICOM_STUDIES"), 1);
    EXPECT_EQ(count("DICOM_SERIES"), 1);
    EXPECT_EQ(count("SERIES_STATUSES"), 1);
    EXPECT_EQ(count("DICOM_OBJECTS"), associations);
}

TEST_P(IndexTransactionTest, RemovingAStudyOrItsLastObjectTakesItsRowsAlong)
{
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("A"), deviceId, 2);
    IndexRecords::storeStudy(QStringLiteral("1.2.2"), QStringLiteral("P2"), QStringLiteral("B"), deviceId, 1);

    {
        SqlConnection connection;
        ASSERT_TRUE(StudyRemoval::remove(connection, QStringLiteral("1.2.1")));
    }
    // What is left belongs to 1.2.2, the study with one object.
    EXPECT_EQ(count("DICOM_STUDIES"), 1);
    EXPECT_EQ(count("DICOM_SERIES"), 1);
    EXPECT_EQ(count("SERIES_STATUSES"), 1);
    EXPECT_EQ(count("DICOM_OBJECTS"), 1);

    {
        SqlConnection connection;
        ASSERT_TRUE(DicomObjectsDAO::removeBySopInstanceUid(connection, QStringLiteral("1.2.2.1.1")));
        // Has to follow the object's removal, since the study counts as empty only after its last
        // object is gone.
        ASSERT_TRUE(StudyDAO::removeEmpty(connection));
    }
    for (const char* table : {"DICOM_STUDIES", "DICOM_SERIES", "SERIES_STATUSES", "DICOM_OBJECTS"})
        EXPECT_EQ(count(table), 0) << table;
}

// The locking tests matter for each dialect separately, as waiting and snapshots differ between
// databases.
INSTANTIATE_FOR_BOTH_DIALECTS(IndexTransactionTest);
