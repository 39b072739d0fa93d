#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "settings/ServicesSettings.h"
#include "support/IndexRecords.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

class StudyDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override { deviceId = IndexRecords::insertDevice(); }

    // A second series of the study, with objects.
    void addSeries(int studyId, const QString& seriesUid, const QString& modality, int objects)
    {
        const auto series = IndexRecords::series(studyId, seriesUid, modality);
        ASSERT_TRUE(IndexRecords::insertSeries(*series));
        for (int i = 1; i <= objects; ++i) {
            const auto object = IndexRecords::object(series->id, deviceId, seriesUid + QStringLiteral(".%1").arg(i));
            object->rows = 256;
            ASSERT_TRUE(IndexRecords::insertObject(*object));
        }
    }

    // The studies of a search that must succeed.
    RecordList<Study> searched(const AttributeMap& conditions, const StudyDAO::SearchPage& page)
    {
        DbResult<StudyDAO::SearchResult> found = StudyDAO::search(connection, conditions, page);
        EXPECT_TRUE(found);
        return found ? std::move(found->studies) : RecordList<Study>();
    }
    RecordList<Study> pageSearched(const AttributeMap& conditions, bool fuzzy, uint limit, uint offset)
    {
        DbResult<RecordList<Study>> found = StudyDAO::searchPage(connection, conditions, fuzzy, limit, offset);
        EXPECT_TRUE(found);
        return std::move(found).valueOr({});
    }

    // The database first: the connection is taken from its pool.
    std::unique_ptr<TestDatabase> db = std::make_unique<TestDatabase>(GetParam());
    SqlConnection connection;
    int deviceId = -1;
};

}  // namespace

TEST_P(StudyDAOTest, SearchPagesFollowTheSortKeyWithoutOverlapAndCarryTheTotal)
{
    struct Entry {
        QString name;
        int id;
        QString uid;
    };
    std::vector<Entry> entries;
    const QString names[] = {QStringLiteral("BETA"), QStringLiteral("ALPHA"), QStringLiteral("GAMMA")};
    for (int i = 0; i < 23; ++i) {
        const QString uid = QStringLiteral("1.2.%1").arg(i);
        const QString name = names[i % 3];
        const int id = IndexRecords::storeStudy(uid, QStringLiteral("P%1").arg(i), name, deviceId);
        entries.push_back({name, id, uid});
    }

    struct Order {
        const char* sortKey;
        bool ascending;
    };
    for (const Order& order : {Order{"patientName", true}, Order{"PATIENTNAME", false}, Order{"", true},
                               Order{"name; DROP TABLE DICOM_STUDIES", true}}) {
        std::vector<Entry> expected = entries;
        const bool byName
            = QString::fromLatin1(order.sortKey).compare(QLatin1String("patientName"), Qt::CaseInsensitive) == 0;
        std::sort(expected.begin(), expected.end(), [&](const Entry& a, const Entry& b) {
            if (byName && a.name != b.name)
                return order.ascending ? a.name < b.name : a.name > b.name;
            return a.id < b.id;
        });
        QStringList expectedUids;
        for (const Entry& entry : expected)
            expectedUids << entry.uid;

        QStringList paged;
        for (int offset = 0; offset < 30; offset += 5) {
            const DbResult<StudyDAO::SearchResult> page = StudyDAO::search(
                connection, {}, {5, offset, QString::fromLatin1(order.sortKey), order.ascending, true});
            ASSERT_TRUE(page);
            if (!page->studies.empty()) {
                EXPECT_EQ(page->total, 23) << order.sortKey << " offset " << offset;
            }
            paged << IndexRecords::uids(page->studies);
        }
        EXPECT_EQ(paged, expectedUids) << order.sortKey;
    }

    const DbResult<StudyDAO::SearchResult> found = StudyDAO::search(
        connection, {{AttributeKey::PatientId, QStringLiteral("P1*")}}, {5, 0, QString(), true, true});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->studies.size(), 5u);
    EXPECT_EQ(found->total, 11);  // P1 and P10 to P19
    // Without asking for it, no total is counted.
    const DbResult<StudyDAO::SearchResult> uncounted = StudyDAO::search(
        connection, {{AttributeKey::PatientId, QStringLiteral("P1*")}}, {5, 0, QString(), true, false});
    ASSERT_TRUE(uncounted);
    EXPECT_EQ(uncounted->studies.size(), 5u);
    EXPECT_EQ(uncounted->total, 0);
}

TEST_P(StudyDAOTest, StudiesAreReadWithTheirSeriesAndObjectCounts)
{
    const int studyId = IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"),
                                                 QStringLiteral("DOE^JOHN"), deviceId, 2, QStringLiteral("MR"));
    addSeries(studyId, QStringLiteral("1.2.1.2"), QStringLiteral("CT"), 1);
    addSeries(studyId, QStringLiteral("1.2.1.3"), QStringLiteral("MR"), 0);

    const DbResult<std::unique_ptr<Study>> read = StudyDAO::selectByUid(connection, QStringLiteral("1.2.1"));
    ASSERT_TRUE(read);
    const std::unique_ptr<Study>& study = *read;
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->id, studyId);
    EXPECT_EQ(study->patientRowId, 1);
    EXPECT_EQ(study->patientId, QStringLiteral("P1"));
    EXPECT_EQ(study->patientName, QStringLiteral("DOE^JOHN"));
    EXPECT_EQ(study->patientSex, QStringLiteral("M"));
    EXPECT_EQ(study->patientBirthDate, QStringLiteral("19700101"));
    EXPECT_EQ(study->accessionNumber(), QStringLiteral("ACC-.2.1"));
    EXPECT_EQ(study->studyDate, QStringLiteral("20240105"));
    EXPECT_EQ(study->studyTime, QStringLiteral("101500"));
    EXPECT_EQ(study->studyDescription, QStringLiteral("CHEST"));
    EXPECT_EQ(study->referringPhysicianName, QStringLiteral("HOUSE^G"));
    EXPECT_EQ(study->studyId(), QStringLiteral("S1"));
    EXPECT_EQ(study->institutionName, QStringLiteral("GENERAL"));
    EXPECT_EQ(study->seriesCount, 3);
    EXPECT_EQ(study->imagesCount, 3);
    EXPECT_EQ(study->modalitiesInStudy, QStringLiteral("CT\\MR"));

    // The same columns through both searches; the Study ID key is that of the study, not of its series.
    RecordList<Study> both = searched({{AttributeKey::StudyId, QStringLiteral("S1")}}, {10, 0, QString(), true});
    RecordList<Study> paged = pageSearched({{AttributeKey::StudyId, QStringLiteral("S1")}}, false, 10, 0);
    std::move(paged.begin(), paged.end(), std::back_inserter(both));
    ASSERT_EQ(both.size(), 2u);
    for (const auto& found : both) {
        EXPECT_EQ(found->patientName, study->patientName);
        EXPECT_EQ(found->studyDate, study->studyDate);
        EXPECT_EQ(found->studyTime, study->studyTime);
        EXPECT_EQ(found->seriesCount, 3);
        EXPECT_EQ(found->imagesCount, 3);
        EXPECT_EQ(found->modalitiesInStudy, QStringLiteral("CT\\MR"));
    }
}

TEST_P(StudyDAOTest, PageSearchTakesSeriesAndObjectKeys)
{
    const int first = IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"),
                                               QStringLiteral("SMITH^JOHN"), deviceId, 2);
    addSeries(first, QStringLiteral("1.2.1.2"), QStringLiteral("MR"), 2);  // rows 256
    IndexRecords::storeStudy(QStringLiteral("1.2.2"), QStringLiteral("P2"), QStringLiteral("SMYTHE^JON"), deviceId, 1);

    struct Case {
        AttributeMap conditions;
        bool fuzzy;
        QStringList uids;
        int seriesCount;  // of the first study found: all of its series, whichever matched
    };
    const Case cases[] = {
        {{{AttributeKey::Rows, 256}}, false, {"1.2.1"}, 2},
        {{{AttributeKey::Rows, 512}}, false, {"1.2.1", "1.2.2"}, 2},
        {{{AttributeKey::SeriesInstanceUid, QStringLiteral("1.2.1.2")}}, false, {"1.2.1"}, 2},
        {{{AttributeKey::PatientName, QStringLiteral("SMITH^JOHN")}}, true, {"1.2.1", "1.2.2"}, 2},
        {{{AttributeKey::SopInstanceUid, QStringLiteral("1.2.2.1.1")}, {AttributeKey::Modality, QStringLiteral("CT")}},
         false,
         {"1.2.2"},
         1},
        {{}, false, {"1.2.1", "1.2.2"}, 2},
    };
    for (const Case& c : cases) {
        const RecordList<Study> found = pageSearched(c.conditions, c.fuzzy, 4294967295u, 0);
        EXPECT_EQ(IndexRecords::uids(found), c.uids);
        if (!found.empty()) {
            EXPECT_EQ(found.front()->seriesCount, c.seriesCount);
        }
    }
    EXPECT_EQ(IndexRecords::uids(pageSearched({}, false, 1, 1)), QStringList{"1.2.2"});
}

TEST_P(StudyDAOTest, CountsStudiesByTheirKeys)
{
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("A"), deviceId, 2);
    IndexRecords::storeStudy(QStringLiteral("1.2.2"), QStringLiteral("P2"), QStringLiteral("B"), deviceId, 1,
                             QStringLiteral("MR"));
    const DbResult<int> removed = StudyDAO::findIdByUid(connection, QStringLiteral("1.2.2"));
    ASSERT_TRUE(removed);
    ASSERT_TRUE(StudyDAO::removeById(connection, *removed));
    IndexRecords::storeStudy(QStringLiteral("1.2.3"), QStringLiteral("Q3"), QStringLiteral("C"), deviceId, 1,
                             QStringLiteral("MR"));

    const std::pair<AttributeMap, int> cases[] = {
        {{}, 2},
        {{{AttributeKey::ModalitiesInStudy, QStringLiteral("MR")}}, 1},
        {{{AttributeKey::ModalitiesInStudy, QStringLiteral("CT\\MR")}, {AttributeKey::StudyId, QStringLiteral("S1")}},
         2},
        {{{AttributeKey::PatientId, QStringLiteral("P*")}}, 1},
        {{{AttributeKey::StudyInstanceUid, QStringLiteral("9.9")}}, 0},
    };
    for (const auto& [conditions, expected] : cases) {
        const DbResult<int> count = StudyDAO::countStudies(connection, conditions);
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, expected) << conditions.size();
    }
}

TEST_P(StudyDAOTest, LookupsOfUnknownRowsAndInvalidRecords)
{
    EXPECT_TRUE(StudyDAO::selectByUid(connection, QStringLiteral("9.9")).isNotFound());

    // A study without series is not listed.
    auto lonely = IndexRecords::study(QStringLiteral("1.2.7"));
    const DbResult<bool> made = IndexRecords::insertStudy(*lonely);
    ASSERT_TRUE(made);
    EXPECT_TRUE(*made);
    EXPECT_TRUE(lonely->isStored());
    EXPECT_TRUE(StudyDAO::selectByUid(connection, QStringLiteral("1.2.7")).isNotFound());

    EXPECT_TRUE(StudyDAO::findIdByUid(connection, QStringLiteral("9.9")).isNotFound());
    const DbResult<int> id = StudyDAO::findIdByUid(connection, QStringLiteral("1.2.7"));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, lonely->id);
    EXPECT_TRUE(StudyDAO::selectStudyIdBySeriesUid(connection, QStringLiteral("9.9")).isNotFound());

    // The same UID again finds the row instead of making one.
    auto again = IndexRecords::study(QStringLiteral("1.2.7"));
    const DbResult<bool> found = StudyDAO::insert(connection, *again);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(again->id, lonely->id);

    // A record without its UID runs no statement and fails.
    Study noUid;
    const DbResult<bool> insertedWithoutUid = StudyDAO::insert(connection, noUid);
    const DbStatus updatedWithoutUid = StudyDAO::update(connection, noUid);
    ASSERT_TRUE(insertedWithoutUid.isFailure());
    ASSERT_TRUE(updatedWithoutUid.isFailure());
    for (const DbError* error : {&insertedWithoutUid.error(), &updatedWithoutUid.error()})
        EXPECT_EQ(error->sqlError().databaseText(), QStringLiteral("the study has no Study Instance UID"));
    EXPECT_FALSE(noUid.isStored());
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES")).toInt(), 1);

    lonely->patientName = QStringLiteral("RENAMED");
    lonely->setStudyId(QStringLiteral("S9"));
    ASSERT_TRUE(StudyDAO::update(connection, *lonely));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT PATIENT_NAME FROM DICOM_STUDIES")).toString(),
              QStringLiteral("RENAMED"));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STUDY_ID FROM DICOM_STUDIES")).toString(), QStringLiteral("S9"));
}

TEST_P(StudyDAOTest, LongAccessionNumbersAndStudyIdsAreCutWhenReadIfTheSiteAsks)
{
    const QString seventeen = QStringLiteral("ACC-1234567890-XY");
    auto study = IndexRecords::study(QStringLiteral("1.2.1"));
    study->setAccessionNumber(seventeen);
    study->setStudyId(seventeen);
    ASSERT_TRUE(IndexRecords::insertStudy(*study));
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("A"), deviceId);

    ServicesSettings* services = ServicesSettings::instance();
    ASSERT_TRUE(services->loadSettings());
    ASSERT_TRUE(services->setCutAccessionAndStudyIdToStandard(true));
    LogCapture log;
    RecordList<Study> found;
    DbResult<std::unique_ptr<Study>> byUid = StudyDAO::selectByUid(connection, QStringLiteral("1.2.1"));
    ASSERT_TRUE(byUid);
    found.push_back(std::move(byUid).value());
    RecordList<Study> fromSearch = searched({}, {10, 0, QString(), true});
    RecordList<Study> fromPage = pageSearched({}, false, 10, 0);
    for (RecordList<Study>* more : {&fromSearch, &fromPage})
        std::move(more->begin(), more->end(), std::back_inserter(found));
    ASSERT_EQ(found.size(), 3u);
    for (const auto& each : found) {
        EXPECT_EQ(each->accessionNumber(), seventeen.left(16));
        EXPECT_EQ(each->studyId(), seventeen.left(16));
    }
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Main: Accession number has big len (>16). Cut here. accession_number: ")
                        + seventeen),
              3);
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Main: Study ID has big len (>16). Cut here. studyId: ") + seventeen), 3);
    // Written as they are in the record.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STUDY_ACCESSION_NUMBER FROM DICOM_STUDIES")).toString(), seventeen);
}

TEST_P(StudyDAOTest, AFailingSearchReportsItsFailure)
{
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("A"), deviceId);
    // A column the statement reads is gone, so the statement fails.
    db->exec(QStringLiteral("ALTER TABLE DICOM_STUDIES RENAME COLUMN STUDY_UID TO STUDY_UID_GONE"));
    const DbResult<StudyDAO::SearchResult> found = StudyDAO::search(
        connection, {{AttributeKey::ModalitiesInStudy, QStringLiteral("CT")}}, {10, 0, QString(), true, true});
    ASSERT_TRUE(found.isFailure());
    EXPECT_EQ(found.error().attempted(), QStringLiteral("selecting studies"));
    EXPECT_TRUE(found.error().sqlError().isValid());
}

INSTANTIATE_FOR_BOTH_DIALECTS(StudyDAOTest);
