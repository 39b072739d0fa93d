/*
 * Checks what the series queries return beyond the plain row: object and frame counts, SOP classes
 * and transfer syntaxes gathered from the objects, and fields of the parent study. Before each
 * test a database is filled with the same two studies and three series through IndexRecords. The
 * tests then read them through the fixture's connection, by UID, by search conditions or in pages,
 * and use db for direct SQL that changes the status rows.
 */
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Study 1.2.1 (Study ID "S1") with the CT series 1.2.1.1 (number 2; two objects of two SOP classes,
// one with three frames) and the MR series 1.2.1.2 (number 1; one object); study 1.2.2 (Study ID
// "S2") with the CT series 1.2.2.1 (number 3; one object).
class SeriesAggregatesTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Parents go in first: the device and study row ids must be known before addSeries puts them
    // into series and objects.
    void SetUp() override
    {
        deviceId = IndexRecords::insertDevice();
        const auto first = IndexRecords::study(QStringLiteral("1.2.1"));
        ASSERT_TRUE(IndexRecords::insertStudy(*first));
        firstStudyId = first->id;
        const auto second = IndexRecords::study(QStringLiteral("1.2.2"), QStringLiteral("P2"));
        second->setStudyId(QStringLiteral("S2"));
        ASSERT_TRUE(IndexRecords::insertStudy(*second));

        // Number 2 is stored before number 1, so a result in insertion order differs from the
        // expected order by series number.
        addSeries(firstStudyId, QStringLiteral("1.2.1.1"), QStringLiteral("CT"), 2,
                  {{QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), 1}, {QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), 3}});
        addSeries(firstStudyId, QStringLiteral("1.2.1.2"), QStringLiteral("MR"), 1,
                  {{QStringLiteral("1.2.840.10008.5.1.4.1.1.4"), 1}});
        addSeries(second->id, QStringLiteral("1.2.2.1"), QStringLiteral("CT"), 3,
                  {{QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), 1}});
    }

    // Stores one series, then its objects, each given as SOP class and frame count. The series
    // comes first because its row id goes into every object.
    void addSeries(int studyId, const QString& uid, const QString& modality, int number,
                   const QVector<QPair<QString, int>>& objects)
    {
        const auto series = IndexRecords::series(studyId, uid, modality);
        series->seriesNumber = QString::number(number);
        ASSERT_TRUE(IndexRecords::insertSeries(*series));
        int n = 0;
        for (const auto& [sopClass, frames] : objects) {
            const auto object = IndexRecords::object(series->id, deviceId, uid + QStringLiteral(".%1").arg(++n));
            object->sopClassUid = sopClass;
            object->numberOfFrames = frames;
            ASSERT_TRUE(IndexRecords::insertObject(*object));
        }
    }

    // The series of a search that must succeed.
    static RecordList<Series> listed(DbResult<RecordList<Series>> found)
    {
        // EXPECT rather than ASSERT, because the function returns a value; after a failure the
        // test goes on with an empty list.
        EXPECT_TRUE(found);
        return std::move(found).valueOr({});
    }

    // The database first: the connection is taken from its pool.
    std::unique_ptr<TestDatabase> db = std::make_unique<TestDatabase>(GetParam());
    // Members are destroyed in reverse order, so the connection is gone before db is.
    SqlConnection connection;
    int deviceId = -1;
    int firstStudyId = -1;
};

}  // namespace

TEST_P(SeriesAggregatesTest, ASeriesByUidCarriesItsObjectAggregatesAndStatus)
{
    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 2"));
    const DbResult<std::unique_ptr<Series>> read = SeriesDAO::selectByUid(connection, QStringLiteral("1.2.1.1"));
    ASSERT_TRUE(read);
    const std::unique_ptr<Series>& series = *read;
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->study->id, firstStudyId);
    EXPECT_EQ(series->modality, QStringLiteral("CT"));
    EXPECT_EQ(series->seriesNumber, QStringLiteral("2"));
    EXPECT_EQ(series->bodyPartExamined, QStringLiteral("CHEST"));
    EXPECT_EQ(series->imagesCount, 2);
    // The objects have 1 and 3 frames, so the sum is 4 while the object count stays 2.
    EXPECT_EQ(series->numberOfFrames, 4);
    EXPECT_EQ(series->uploaded, 1);
    EXPECT_EQ(series->compressed, 2);
    EXPECT_EQ(series->sopClassUids,
              (QStringList{QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7")}));
    // addSeries sets no transfer syntax, so both objects keep the one from IndexRecords, and it
    // must be listed once, not once per object.
    EXPECT_EQ(series->transferSyntaxUids, QStringList{QStringLiteral("1.2.840.10008.1.2.1")});

    // Unknown, or without objects: not found.
    const auto empty = IndexRecords::series(firstStudyId, QStringLiteral("1.2.1.9"));
    ASSERT_TRUE(IndexRecords::insertSeries(*empty));
    EXPECT_TRUE(SeriesDAO::selectByUid(connection, QStringLiteral("1.2.1.9")).isNotFound());
    EXPECT_TRUE(SeriesDAO::selectByUid(connection, QStringLiteral("9.9")).isNotFound());
}

TEST_P(SeriesAggregatesTest, ConditionsOnStudySeriesAndObjectKeysStayWithTheirTables)
{
    // Study ID and the series' study row id are both STUDY_ID columns: each must compare its own table's.
    const struct {
        AttributeMap conditions;
        // In result order, by series number, since the lists are compared element by element.
        QStringList uids;
    } cases[] = {
        {{}, {QStringLiteral("1.2.1.2"), QStringLiteral("1.2.1.1"), QStringLiteral("1.2.2.1")}},
        {{{AttributeKey::StudyId, QStringLiteral("S1")}}, {QStringLiteral("1.2.1.2"), QStringLiteral("1.2.1.1")}},
        {{{AttributeKey::StudyId, QStringLiteral("S*")}, {AttributeKey::Modality, QStringLiteral("CT")}},
         {QStringLiteral("1.2.1.1"), QStringLiteral("1.2.2.1")}},
        {{{AttributeKey::SeriesStudyRowId, firstStudyId}, {AttributeKey::Modality, QStringLiteral("c?")}},
         {QStringLiteral("1.2.1.1")}},
        {{{AttributeKey::StudyInstanceUid, QStringLiteral("1.2.2")}}, {QStringLiteral("1.2.2.1")}},
        {{{AttributeKey::SopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.7")}}, {QStringLiteral("1.2.1.1")}},
        {{{AttributeKey::SeriesDate, QStringLiteral("20240101-20240131")},
          {AttributeKey::PatientId, QStringLiteral("P2")}},
         {QStringLiteral("1.2.2.1")}},
        {{{AttributeKey::Modality, QStringLiteral("US")}}, {}},
    };
    // S* takes in both S1 and S2, so only the modality drops the MR series. The pattern c? must
    // find CT, which shows that case is ignored. A search without matches, as for US, is a success
    // with an empty list, not an error.
    for (const auto& testCase : cases) {
        const RecordList<Series> found = listed(SeriesDAO::search(connection, testCase.conditions));
        EXPECT_EQ(IndexRecords::uids(found), testCase.uids) << "conditions: " << testCase.conditions.keys().size();
    }

    const RecordList<Series> found
        = listed(SeriesDAO::search(connection, {{AttributeKey::SeriesInstanceUid, QStringLiteral("1.2.1.1")}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->imagesCount, 2);
    EXPECT_EQ(found.front()->numberOfFrames, 4);
    EXPECT_EQ(found.front()->study->id, firstStudyId);
    EXPECT_EQ(found.front()->study->studyInstanceUid, QStringLiteral("1.2.1"));
}

TEST_P(SeriesAggregatesTest, PagesFollowSeriesNumberAndCarryTheirStudy)
{
    // The paged searches do not need a status row.
    db->exec(QStringLiteral("DELETE FROM SERIES_STATUSES"));
    // The series themselves are still stored; search succeeds but leaves out those without a
    // status row.
    const DbResult<RecordList<Series>> viaSearch = SeriesDAO::search(connection, {});
    ASSERT_TRUE(viaSearch);
    EXPECT_TRUE(viaSearch->empty());

    const RecordList<Series> firstPage = listed(SeriesDAO::selectPageInStudy(connection, {}, false, 2, 0));
    // The last two arguments are the page size and the number of rows to skip, not a page index: 2
    // and 2 give the third series, on a page that is one short.
    const RecordList<Series> secondPage = listed(SeriesDAO::selectPageInStudy(connection, {}, false, 2, 2));
    EXPECT_EQ(IndexRecords::uids(firstPage), (QStringList{QStringLiteral("1.2.1.2"), QStringLiteral("1.2.1.1")}));
    EXPECT_EQ(IndexRecords::uids(secondPage), QStringList{QStringLiteral("1.2.2.1")});
    EXPECT_EQ(firstPage.back()->imagesCount, 2);
    EXPECT_EQ(firstPage.back()->numberOfFrames, 0);  // not read by the pages

    const RecordList<Series> withStudy = listed(
        SeriesDAO::selectPageWithStudy(connection, {{AttributeKey::PatientName, QStringLiteral("DOE*")}}, false, 1, 2));
    ASSERT_EQ(IndexRecords::uids(withStudy), QStringList{QStringLiteral("1.2.2.1")});
    const Study& study = *withStudy.front()->study;
    EXPECT_EQ(study.studyInstanceUid, QStringLiteral("1.2.2"));
    EXPECT_EQ(study.patientId, QStringLiteral("P2"));
    EXPECT_EQ(study.patientRowId, 1);
    EXPECT_EQ(study.studyId(), QStringLiteral("S2"));
    EXPECT_EQ(study.referringPhysicianName, QStringLiteral("HOUSE^G"));
    EXPECT_EQ(study.institutionName, QStringLiteral("GENERAL"));
    EXPECT_EQ(study.studyDate, QStringLiteral("20240105"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(SeriesAggregatesTest);
