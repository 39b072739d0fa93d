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

namespace {

class StudyDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        deviceId = IndexRecords::insertDevice();
    }

    // A second series of the study, with objects.
    void addSeries(int studyId, const QString& seriesUid, const QString& modality, int objects)
    {
        const auto series = IndexRecords::series(studyId, seriesUid, modality);
        ASSERT_TRUE(SeriesDAO::insert(*series, {}));
        for (int i = 1; i <= objects; ++i) {
            const auto object = IndexRecords::object(series->id, deviceId, seriesUid + QStringLiteral(".%1").arg(i));
            object->rows = 256;
            ASSERT_TRUE(DicomObjectsDAO::insert(object.get(), {}));
        }
    }

    std::unique_ptr<TestDatabase> db;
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
            RecordList<Study> page;
            int total = -1;
            ASSERT_TRUE(
                StudyDAO::search({}, page, &total, 5, offset, QString::fromLatin1(order.sortKey), order.ascending));
            if (!page.empty()) {
                EXPECT_EQ(total, 23) << order.sortKey << " offset " << offset;
            }
            paged << IndexRecords::uids(page);
        }
        EXPECT_EQ(paged, expectedUids) << order.sortKey;
    }

    RecordList<Study> found;
    int total = -1;
    ASSERT_TRUE(
        StudyDAO::search({{AttributeKey::PatientId, QStringLiteral("P1*")}}, found, &total, 5, 0, QString(), true));
    EXPECT_EQ(found.size(), 5u);
    EXPECT_EQ(total, 11);  // P1 and P10 to P19
}

TEST_P(StudyDAOTest, StudiesAreReadWithTheirSeriesAndObjectCounts)
{
    const int studyId = IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"),
                                                 QStringLiteral("DOE^JOHN"), deviceId, 2, QStringLiteral("MR"));
    addSeries(studyId, QStringLiteral("1.2.1.2"), QStringLiteral("CT"), 1);
    addSeries(studyId, QStringLiteral("1.2.1.3"), QStringLiteral("MR"), 0);

    std::unique_ptr<Study> study;
    ASSERT_TRUE(StudyDAO::selectByUid(QStringLiteral("1.2.1"), study));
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
    RecordList<Study> searched;
    ASSERT_TRUE(
        StudyDAO::search({{AttributeKey::StudyId, QStringLiteral("S1")}}, searched, nullptr, 10, 0, QString(), true));
    ASSERT_TRUE(StudyDAO::searchPage({{AttributeKey::StudyId, QStringLiteral("S1")}}, searched, false, 10, 0));
    ASSERT_EQ(searched.size(), 2u);
    for (const auto& found : searched) {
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
        RecordList<Study> found;
        ASSERT_TRUE(StudyDAO::searchPage(c.conditions, found, c.fuzzy, 4294967295u, 0));
        EXPECT_EQ(IndexRecords::uids(found), c.uids);
        if (!found.empty()) {
            EXPECT_EQ(found.front()->seriesCount, c.seriesCount);
        }
    }
    RecordList<Study> second;
    ASSERT_TRUE(StudyDAO::searchPage({}, second, false, 1, 1));
    EXPECT_EQ(IndexRecords::uids(second), QStringList{"1.2.2"});
}

TEST_P(StudyDAOTest, CountsStudiesByTheirKeys)
{
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("A"), deviceId, 2);
    IndexRecords::storeStudy(QStringLiteral("1.2.2"), QStringLiteral("P2"), QStringLiteral("B"), deviceId, 1,
                             QStringLiteral("MR"));
    ASSERT_TRUE(StudyDAO::removeById(StudyDAO::selectStudyId(QStringLiteral("1.2.2"), {})));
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
        int count = -5;
        ASSERT_TRUE(StudyDAO::countStudies(conditions, count));
        EXPECT_EQ(count, expected) << conditions.size();
    }
}

TEST_P(StudyDAOTest, LookupsOfUnknownRowsAndInvalidRecords)
{
    LogCapture log;
    std::unique_ptr<Study> untouched;
    ASSERT_TRUE(StudyDAO::selectByUid(QStringLiteral("9.9"), untouched));
    EXPECT_EQ(untouched, nullptr);

    // A study without series is not listed.
    auto lonely = IndexRecords::study(QStringLiteral("1.2.7"));
    ASSERT_TRUE(StudyDAO::insert(*lonely, {}));
    ASSERT_TRUE(StudyDAO::selectByUid(QStringLiteral("1.2.7"), untouched));
    EXPECT_EQ(untouched, nullptr);

    int id = 5;
    ASSERT_TRUE(StudyDAO::findIdByUid(QStringLiteral("9.9"), id));
    EXPECT_EQ(id, -1);
    ASSERT_TRUE(StudyDAO::findIdByUid(QStringLiteral("1.2.7"), id));
    EXPECT_EQ(id, lonely->id);
    ASSERT_TRUE(StudyDAO::selectStudyIdBySeriesUid(QStringLiteral("9.9"), id));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(StudyDAO::selectStudyId(QStringLiteral("9.9"), {}), -1);

    Study noUid;
    EXPECT_FALSE(StudyDAO::insert(noUid, {}));
    EXPECT_FALSE(StudyDAO::update(noUid));
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Storage Module: StudyDAO: Study UID can't be empty")), 2);

    lonely->patientName = QStringLiteral("RENAMED");
    lonely->setStudyId(QStringLiteral("S9"));
    ASSERT_TRUE(StudyDAO::update(*lonely));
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
    ASSERT_TRUE(StudyDAO::insert(*study, {}));
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("A"), deviceId);

    ServicesSettings* services = ServicesSettings::instance();
    ASSERT_TRUE(services->loadSettings());
    ASSERT_TRUE(services->setCutAccessionAndStudyIdToStandard(true));
    LogCapture log;
    RecordList<Study> found;
    found.push_back(nullptr);
    ASSERT_TRUE(StudyDAO::selectByUid(QStringLiteral("1.2.1"), found.front()));
    ASSERT_NE(found.front(), nullptr);
    ASSERT_TRUE(StudyDAO::search({}, found, nullptr, 10, 0, QString(), true));
    ASSERT_TRUE(StudyDAO::searchPage({}, found, false, 10, 0));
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
    LogCapture log;
    RecordList<Study> found;
    int total = -1;
    EXPECT_FALSE(StudyDAO::search({{AttributeKey::ModalitiesInStudy, QStringLiteral("CT")}}, found, &total, 10, 0,
                                  QString(), true));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(total, -1);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[WARN] Storage Module: StudyDAO: Error during selecting Studies. Cannot execute query(")));
}

INSTANTIATE_FOR_BOTH_DIALECTS(StudyDAOTest);
