/*
 * Checks how series rows are inserted, looked up, updated and removed, and how each series' status
 * row follows along. Every test starts with one stored study and no series. Series are stored
 * either through IndexRecords, which commits on its own connection, or by SeriesDAO::insert on a
 * connection the test holds, where the transaction state can be examined. Results are then
 * verified with direct SQL through db, so a check does not depend on the DAO it is testing.
 */
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

class SeriesDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        const auto study = IndexRecords::study(QStringLiteral("1.2.1"));
        ASSERT_TRUE(IndexRecords::insertStudy(*study));
        studyId = study->id;
    }

    // The table name is put into the SQL text because a placeholder can stand only for a value.
    // The count is read outside the tests' own connections, so it does not see their uncommitted
    // rows.
    int count(const char* table) const
    {
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt();
    }

    // The database first: the connection is taken from its pool.
    std::unique_ptr<TestDatabase> db = std::make_unique<TestDatabase>(GetParam());
    SqlConnection connection;
    int studyId = -1;
};

}  // namespace

TEST_P(SeriesDAOTest, ANewSeriesGetsAFreshStatusRow)
{
    // A minute of slack keeps the import date check from failing on dropped fractions of a second
    // or slightly different clocks.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    const auto series = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"));
    series->seriesNumber = QStringLiteral("12");
    const DbResult<bool> made = IndexRecords::insertSeries(*series);  // commits on a connection of its own
    ASSERT_TRUE(made);
    // True means that a row was made; a UID that is already stored gives false, as the next test
    // shows.
    EXPECT_TRUE(*made);
    ASSERT_GT(series->id, 0);

    QSqlQuery status = db->exec(
        QStringLiteral("SELECT VERSION, UPLOADED, COMPRESSED, IMPORT_DATE FROM SERIES_STATUSES WHERE SERIES_ID = ?"),
        {series->id});
    ASSERT_TRUE(status.next());
    // The tolerance is for 32-bit rounding: 2.11 becomes about 2.1099999 there, some 1e-7 too low.
    // That is less than the 64-bit 2.11, so comparing such a value with the wider number would
    // count a fresh series as outdated.
    EXPECT_NEAR(status.value(0).toDouble(), 2.11, 1e-6);
    EXPECT_EQ(status.value(1).toInt(), SeriesUploadStatus::Unknown);
    EXPECT_EQ(status.value(2).toInt(), SeriesCompressionStatus::NotCompressed);
    EXPECT_GT(status.value(3).toDateTime(), before);
    // The re-indexing selection compares with the same 32-bit number and must not pick the series.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < ?"), {seriesIndexVersion})
                  .toInt(),
              0);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT SERIES_NUMBER FROM DICOM_SERIES")).toInt(), 12);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES")).toInt(), studyId);
}

TEST_P(SeriesDAOTest, AKnownUidGivesTheStoredRowAndAnUnstorableOneFails)
{
    const auto stored = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"), QStringLiteral("MR"));
    ASSERT_TRUE(IndexRecords::insertSeries(*stored));

    // The same UID with another modality: the insert must keep the stored MR and load it, with its
    // row id, into this record, replacing CT.
    const auto again = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"), QStringLiteral("CT"));
    const DbResult<bool> found = IndexRecords::insertSeries(*again);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(again->id, stored->id);
    EXPECT_EQ(again->modality, QStringLiteral("MR"));
    EXPECT_EQ(count("DICOM_SERIES"), 1);
    EXPECT_EQ(count("SERIES_STATUSES"), 1);

    // No such study: neither the insert nor the lookup gives a row, and nothing is left behind. The
    // failure is the insert's.
    const auto orphan = IndexRecords::series(studyId + 100, QStringLiteral("1.2.9.1"), QStringLiteral("CT"));
    // Called directly rather than through IndexRecords, so that the transaction state of this
    // connection can be checked afterwards.
    const DbResult<bool> orphaned = SeriesDAO::insert(connection, *orphan);
    ASSERT_TRUE(orphaned.isFailure());
    EXPECT_EQ(orphaned.error().attempted(), QStringLiteral("inserting a series"));
    EXPECT_TRUE(orphaned.error().sqlError().isValid());
    // The failed insert also clears the record: it went in with CT and comes out without a
    // modality or a row id.
    EXPECT_EQ(orphan->id, -1);
    EXPECT_EQ(orphan->modality, QString());
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(count("DICOM_SERIES"), 1);

    // A record without its UID runs no statement and fails.
    Series noUid(new Study);
    const DbResult<bool> insertedWithoutUid = SeriesDAO::insert(connection, noUid);
    const DbStatus updatedWithoutUid = SeriesDAO::update(connection, noUid);
    ASSERT_TRUE(insertedWithoutUid.isFailure());
    ASSERT_TRUE(updatedWithoutUid.isFailure());
    // Both results are named variables, so the pointers to their errors stay valid throughout the
    // loop.
    for (const DbError* error : {&insertedWithoutUid.error(), &updatedWithoutUid.error()})
        EXPECT_EQ(error->sqlError().databaseText(), QStringLiteral("the series has no Series Instance UID"));
    EXPECT_FALSE(noUid.isStored());
}

TEST_P(SeriesDAOTest, InACallersTransactionNothingIsCommitted)
{
    {
        // A second connection beside the fixture's; it goes out of scope without a commit, which
        // must discard the series and its status row.
        SqlConnection caller;
        ASSERT_TRUE(caller.transaction());
        const auto series = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"));
        ASSERT_TRUE(SeriesDAO::insert(caller, *series));
        // The insert must leave the caller's transaction open, so that the caller decides whether
        // the row stays.
        EXPECT_TRUE(caller.inTransaction());
        EXPECT_EQ(count("DICOM_SERIES"), 0);
    }
    EXPECT_EQ(count("DICOM_SERIES"), 0);
    EXPECT_EQ(count("SERIES_STATUSES"), 0);
}

TEST_P(SeriesDAOTest, RowOperations)
{
    const auto series = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"));
    ASSERT_TRUE(IndexRecords::insertSeries(*series));
    // The second series shows that each operation touches only the row it was given.
    const auto other = IndexRecords::series(studyId, QStringLiteral("1.2.1.2"));
    ASSERT_TRUE(IndexRecords::insertSeries(*other));

    const DbResult<int> id = SeriesDAO::findIdByUid(connection, QStringLiteral("1.2.1.2"));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, other->id);
    EXPECT_TRUE(SeriesDAO::findIdByUid(connection, QStringLiteral("9.9")).isNotFound());
    const DbResult<int> parent = SeriesDAO::selectParentStudyId(connection, other->id);
    ASSERT_TRUE(parent);
    EXPECT_EQ(*parent, studyId);
    EXPECT_TRUE(SeriesDAO::selectParentStudyId(connection, other->id + 100).isNotFound());
    const DbResult<int> seriesCount = SeriesDAO::countByStudyId(connection, studyId);
    ASSERT_TRUE(seriesCount);
    EXPECT_EQ(*seriesCount, 2);
    // Unlike the parent lookup, a count for an unknown study is a success with 0, not a missing
    // row.
    const DbResult<int> noSeries = SeriesDAO::countByStudyId(connection, studyId + 100);
    ASSERT_TRUE(noSeries);
    EXPECT_EQ(*noSeries, 0);

    other->seriesDescription = QStringLiteral("CORONAL");
    // Text that is no number does not make the update fail; the column then reads as 0, which
    // toInt also gives for NULL.
    other->seriesNumber = QStringLiteral("not a number");
    ASSERT_TRUE(SeriesDAO::update(connection, *other));
    QSqlQuery updated = db->exec(
        QStringLiteral("SELECT SERIES_DESCRIPTION, SERIES_NUMBER FROM DICOM_SERIES WHERE ID = ?"), {other->id});
    ASSERT_TRUE(updated.next());
    EXPECT_EQ(updated.value(0).toString(), QStringLiteral("CORONAL"));
    EXPECT_EQ(updated.value(1).toInt(), 0);

    // Both rows now add up to 1 + 2 = 3; after the reset one must give 0 and the other still 3.
    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 2"));
    ASSERT_TRUE(SeriesDAO::resetFlags(connection, series->id));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = ?"),
                         {series->id})
                  .toInt(),
              0);
    EXPECT_EQ(
        db->scalar(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = ?"), {other->id})
            .toInt(),
        3);

    ASSERT_TRUE(SeriesDAO::removeByUid(connection, QStringLiteral("1.2.1.1")));
    ASSERT_TRUE(SeriesDAO::removeById(connection, other->id));
    // Removing a row that is already gone is a success too.
    ASSERT_TRUE(SeriesDAO::removeById(connection, other->id));
    EXPECT_EQ(count("DICOM_SERIES"), 0);
    // No status row was deleted directly, so they must have gone with their series.
    EXPECT_EQ(count("SERIES_STATUSES"), 0);
}

// Supplies the SqlDialect that GetParam returns; the tests above run once for each dialect.
INSTANTIATE_FOR_BOTH_DIALECTS(SeriesDAOTest);
