/*
 * Checks that the series count, object count and modality list of a study, and the object count of
 * each series, stay right while rows are added, changed, removed or damaged. The fixture fills a
 * fresh database with one study of two series. Each test then changes rows through the DAO and
 * removal calls and reads the outcome back as short strings through the ordinary searches. The
 * numbers in the tests build on that starting content, so a change to the fixture moves them all.
 */
#include "db/DicomObjectsDAO.h"
#include "db/IndexSummaries.h"
#include "db/SeriesDAO.h"
#include "db/SeriesRemoval.h"
#include "db/SqlConnection.h"
#include "db/StoreIndexDAO.h"
#include "db/StudyDAO.h"
#include "db/StudyRemoval.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The counts and modalities kept beside the study and series rows, as the searches read them.
class IndexSummariesTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // Comes first, because the record helpers and the connections below are given no database
        // of their own.
        db = std::make_unique<TestDatabase>(GetParam());
        deviceId = IndexRecords::insertDevice();
        stored = IndexRecords::study(QStringLiteral("1.2.1"));
        // The series are attached through stored->id, so the study must be inserted before
        // addSeries runs.
        ASSERT_TRUE(IndexRecords::insertStudy(*stored));
        addSeries(QStringLiteral("1.2.1.1"), QStringLiteral("MR"), 2);
        addSeries(QStringLiteral("1.2.1.2"), QStringLiteral("CT"), 1);
    }

    void addSeries(const QString& uid, const QString& modality, int objects)
    {
        const auto series = IndexRecords::series(stored->id, uid, modality);
        ASSERT_TRUE(IndexRecords::insertSeries(*series));
        for (int i = 1; i <= objects; ++i) {
            const auto object = IndexRecords::object(series->id, deviceId, uid + QStringLiteral(".%1").arg(i));
            ASSERT_TRUE(IndexRecords::insertObject(*object));
        }
    }

    // "<series> <objects> <modalities>" of the study as its search reads it, "none" when not found.
    static QString studySummary(const QString& uid)
    {
        SqlConnection connection;
        const DbResult<std::unique_ptr<Study>> read = StudyDAO::selectByUid(connection, uid);
        EXPECT_FALSE(read.isFailure());
        // A missing study and a failed read both end here, but the check above makes the test fail
        // for the second alone.
        if (!read)
            return QStringLiteral("none");
        const Study& study = **read;
        return QStringLiteral("%1 %2 %3").arg(study.seriesCount).arg(study.imagesCount).arg(study.modalitiesInStudy);
    }

    // "<uid>:<objects>" of each series the series query finds.
    static QStringList seriesCounts()
    {
        SqlConnection connection;
        DbResult<RecordList<Series>> found
            = SeriesDAO::find(connection, {{AttributeKey::StudyInstanceUid, QStringLiteral("1.2.1")}});
        EXPECT_TRUE(found);
        QStringList counts;
        for (const auto& series : std::move(found).valueOr({}))
            counts << QStringLiteral("%1:%2").arg(series->seriesInstanceUid).arg(series->imagesCount);
        // The query is given no order, so the strings are sorted to compare with a fixed list.
        counts.sort();
        return counts;
    }

    // A new object of an indexed series, as the store road takes it: by the records' UIDs and facts.
    std::unique_ptr<DicomObject> receivedObject(const QString& seriesUid, const QString& modality,
                                                const QString& uid) const
    {
        auto study = IndexRecords::study(QStringLiteral("1.2.1"));
        auto series = std::make_unique<Series>(study.release());
        series->seriesInstanceUid = seriesUid;
        series->modality = modality;
        // The object carries -1 instead of a series row id, so the insert has to find the series
        // by its UID.
        auto object = IndexRecords::object(-1, deviceId, uid);
        // release() hands the series over to the object, which the caller then owns.
        object->series.reset(series.release());
        return object;
    }

    std::unique_ptr<TestDatabase> db;
    int deviceId = -1;
    std::unique_ptr<Study> stored;
};

}  // namespace

// Follows one study through four states: 2 series with 3 objects, a fourth object, a third series
// without objects, and that series with another modality.
TEST_P(IndexSummariesTest, StoredRowsAreCountedInTheStatementsThatWriteThem)
{
    // 2 + 1 objects make 3. CT stands before MR although the MR series was stored first, so the
    // list does not follow the order of insertion.
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("2 3 CT\\MR"));
    EXPECT_EQ(seriesCounts(), (QStringList{QStringLiteral("1.2.1.1:2"), QStringLiteral("1.2.1.2:1")}));

    // The store's one statement for an object of an indexed series counts it too.
    {
        SqlConnection connection;
        const DbResult<bool> inserted = StoreIndexDAO::insertIntoIndexedSeries(
            connection, *receivedObject(QStringLiteral("1.2.1.2"), QStringLiteral("CT"), QStringLiteral("1.2.1.2.9")));
        ASSERT_TRUE(inserted);
        // The result tells that the statement ran; the bool inside it tells whether a row was
        // written.
        ASSERT_TRUE(*inserted);
    }
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("2 4 CT\\MR"));
    EXPECT_EQ(seriesCounts(), (QStringList{QStringLiteral("1.2.1.1:2"), QStringLiteral("1.2.1.2:2")}));

    // A series without objects counts for its study (not for the series query), its modality too;
    // a modality rewritten by the index refresh moves the study's list along.
    addSeries(QStringLiteral("1.2.1.3"), QStringLiteral("US"), 0);
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("3 4 CT\\MR\\US"));
    auto renamed = IndexRecords::series(stored->id, QStringLiteral("1.2.1.3"), QStringLiteral("CT"));
    // addSeries keeps no record of what it stored, so the row id for the update is looked up by
    // UID.
    renamed->id = IndexRecords::storedSeriesId(QStringLiteral("1.2.1.3"));
    SqlConnection connection;
    ASSERT_TRUE(SeriesDAO::update(connection, *renamed));
    // US has left the list, and CT, now the modality of two series, is still named once.
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("3 4 CT\\MR"));
}

TEST_P(IndexSummariesTest, RemovedObjectsSeriesAndStudiesLeaveTheirCounts)
{
    {
        SqlConnection connection;
        ASSERT_TRUE(DicomObjectsDAO::removeBySopInstanceUid(connection, QStringLiteral("1.2.1.1.1")));
    }
    // The MR series still has one object, so the series count and the modality list stay as they
    // were.
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("2 2 CT\\MR"));
    EXPECT_EQ(seriesCounts(), (QStringList{QStringLiteral("1.2.1.1:1"), QStringLiteral("1.2.1.2:1")}));

    SqlConnection connection;
    EXPECT_TRUE(SeriesRemoval::remove(connection, QStringLiteral("1.2.1.1")));
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("1 1 CT"));
    EXPECT_EQ(seriesCounts(), QStringList{QStringLiteral("1.2.1.2:1")});

    EXPECT_TRUE(StudyRemoval::remove(connection, QStringLiteral("1.2.1")));
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("none"));
    // The search finds nothing once the study row is gone, so summary rows left behind would show
    // only in the tables themselves.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM STUDY_SUMMARIES")).toInt(), 0);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM SERIES_SUMMARIES")).toInt(), 0);

    // A new study of the same UID starts from nothing.
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("DOE^JOHN"), deviceId, 2,
                             QStringLiteral("SR"));
    EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("1 2 SR"));
}

TEST_P(IndexSummariesTest, TheIndexRefreshCountsWrongOrMissingSummariesAgain)
{
    const int seriesId = IndexRecords::storedSeriesId(QStringLiteral("1.2.1.1"));
    ASSERT_GT(seriesId, 0);
    // The cases run one after another on the same database; each recount has to restore the
    // numbers the next case starts from.
    const struct {
        const char* damage;
    } cases[] = {
        {"UPDATE STUDY_SUMMARIES SET NUMBER_OF_SERIES = 7, NUMBER_OF_OBJECTS = 70, MODALITIES_IN_STUDY = 'XA'"},
        {"UPDATE SERIES_SUMMARIES SET NUMBER_OF_OBJECTS = 9"},
        {"DELETE FROM SERIES_SUMMARIES"},
        {"DELETE FROM STUDY_SUMMARIES"},
    };
    for (const auto& testCase : cases) {
        db->exec(QString::fromLatin1(testCase.damage));
        // Makes sure the damage shows before the recount, or the check after it would prove
        // nothing. For the SERIES_SUMMARIES cases it also demands that the study's answer changes
        // with the series rows.
        ASSERT_NE(studySummary(QStringLiteral("1.2.1")), QStringLiteral("2 3 CT\\MR")) << testCase.damage;
        SqlConnection connection;
        ASSERT_TRUE(IndexSummaries::recount(connection, seriesId));
        EXPECT_EQ(studySummary(QStringLiteral("1.2.1")), QStringLiteral("2 3 CT\\MR")) << testCase.damage;
        // The refresh of one series counts every series of its study.
        EXPECT_EQ(seriesCounts(), (QStringList{QStringLiteral("1.2.1.1:2"), QStringLiteral("1.2.1.2:1")}))
            << testCase.damage;
    }
}

// Without an instantiation the TEST_P bodies would not run; the dialect reaches TestDatabase
// through GetParam().
INSTANTIATE_FOR_BOTH_DIALECTS(IndexSummariesTest);
