#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "db/SeriesDAO.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Study 1.2.1 with series 1.2.1.1 (number 2, objects .1 .2 .3 numbered 3, 1, 2) and series 1.2.1.2
// (number 1, object .1); study 1.2.2 with series 1.2.2.1 (object .1) on a storage without a path.
class ObjectSelectionsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        deviceId = IndexRecords::insertDevice(QStringLiteral("/data/storage"));
        emptyDeviceId = IndexRecords::insertDevice(QStringLiteral(""));
        const auto study = IndexRecords::study(QStringLiteral("1.2.1"));
        ASSERT_TRUE(IndexRecords::insertStudy(*study));
        studyId = study->id;
        seriesId = addSeries(studyId, QStringLiteral("1.2.1.1"), 2, {3, 1, 2}, deviceId);
        addSeries(studyId, QStringLiteral("1.2.1.2"), 1, {1}, deviceId);
        const auto other = IndexRecords::study(QStringLiteral("1.2.2"), QStringLiteral("P2"));
        ASSERT_TRUE(IndexRecords::insertStudy(*other));
        addSeries(other->id, QStringLiteral("1.2.2.1"), 1, {1}, emptyDeviceId);
    }

    int addSeries(int parent, const QString& uid, int number, const QVector<int>& objectNumbers, int device)
    {
        const auto series = IndexRecords::series(parent, uid);
        series->seriesNumber = QString::number(number);
        EXPECT_TRUE(IndexRecords::insertSeries(*series));
        for (int i = 0; i < objectNumbers.size(); ++i) {
            const auto object = IndexRecords::object(series->id, device, uid + QStringLiteral(".%1").arg(i + 1));
            object->instanceNumber = QString::number(objectNumbers[i]);
            EXPECT_TRUE(DicomObjectsDAO::insert(object.get(), {}));
        }
        return series->id;
    }

    std::unique_ptr<TestDatabase> db;
    int deviceId = -1;
    int emptyDeviceId = -1;
    int studyId = -1;
    int seriesId = -1;
};

const QString s121 = QStringLiteral("1.2.1.1");

}  // namespace

TEST_P(ObjectSelectionsTest, PagesFollowSeriesAndObjectNumbers)
{
    RecordList<DicomObject> all;
    ASSERT_TRUE(DicomObjectsDAO::find({{AttributeKey::StudyInstanceUid, QStringLiteral("1.2.1")}}, all, false, 10, 0));
    EXPECT_EQ(IndexRecords::uids(all),
              (QStringList{QStringLiteral("1.2.1.2.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.3"),
                           QStringLiteral("1.2.1.1.1")}));
    const DicomObject& first = *all.front();
    EXPECT_EQ(first.series->seriesInstanceUid, QStringLiteral("1.2.1.2"));
    EXPECT_EQ(first.series->seriesNumber, QStringLiteral("1"));
    EXPECT_EQ(first.series->study->studyInstanceUid, QStringLiteral("1.2.1"));
    EXPECT_EQ(first.instanceNumber, QStringLiteral("1"));
    EXPECT_EQ(first.storageDevice->storagePath(), QStringLiteral("/data/storage"));

    RecordList<DicomObject> page;
    ASSERT_TRUE(DicomObjectsDAO::find({{AttributeKey::SeriesInstanceUid, s121}}, page, false, 2, 1));
    EXPECT_EQ(IndexRecords::uids(page), (QStringList{QStringLiteral("1.2.1.1.3"), QStringLiteral("1.2.1.1.1")}));

    RecordList<DicomObject> instances;
    ASSERT_TRUE(
        DicomObjectsDAO::searchInstances({{AttributeKey::PatientId, QStringLiteral("P2")}}, instances, false, 10, 0));
    ASSERT_EQ(IndexRecords::uids(instances), QStringList{QStringLiteral("1.2.2.1.1")});
    const DicomObject& instance = *instances.front();
    EXPECT_EQ(instance.series->study->patientId, QStringLiteral("P2"));
    EXPECT_EQ(instance.series->study->studyId(), QStringLiteral("S1"));
    EXPECT_EQ(instance.series->study->institutionName, QStringLiteral("GENERAL"));
    EXPECT_EQ(instance.series->bodyPartExamined, QStringLiteral("CHEST"));
    EXPECT_EQ(instance.sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
}

TEST_P(ObjectSelectionsTest, ObjectsOfAStudyOrSeries)
{
    RecordList<DicomObject> bySeries;
    ASSERT_TRUE(DicomObjectsDAO::selectByUid(
        {{AttributeKey::SeriesInstanceUid, s121}, {AttributeKey::StudyInstanceUid, QStringLiteral("*")}}, bySeries));
    EXPECT_EQ(IndexRecords::uids(bySeries),
              (QStringList{QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.3"), QStringLiteral("1.2.1.1.1")}));
    // The series' study UID must hold too: with another study's, none of its objects is found.
    RecordList<DicomObject> otherStudy;
    ASSERT_TRUE(DicomObjectsDAO::selectByUid(
        {{AttributeKey::SeriesInstanceUid, s121}, {AttributeKey::StudyInstanceUid, QStringLiteral("1.2.2")}},
        otherStudy));
    EXPECT_TRUE(otherStudy.empty());
    RecordList<DicomObject> byStudy;
    ASSERT_TRUE(DicomObjectsDAO::selectByUid({{AttributeKey::StudyInstanceUid, QStringLiteral("1.2.1")}}, byStudy));
    EXPECT_EQ(byStudy.size(), 4u);

    LogCapture log;
    RecordList<DicomObject> none;
    EXPECT_FALSE(DicomObjectsDAO::selectByUid({{AttributeKey::SopInstanceUid, QStringLiteral("1.2.1.1.1")}}, none));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ERROR] Storage Module: DicomObjectsDAO: SeriesUID or StudyUID not found. Statement was not created")));
}

TEST_P(ObjectSelectionsTest, SopInstanceUidsNarrowTheObjectsOfAStudyOrSeries)
{
    const auto select = [](const AttributeMap& keys) {
        RecordList<DicomObject> found;
        EXPECT_TRUE(DicomObjectsDAO::selectByUid(keys, found));
        return IndexRecords::uids(found);
    };
    const QString study = QStringLiteral("1.2.1");
    using namespace AttributeKey;
    EXPECT_EQ(select({{SeriesInstanceUid, s121}, {SopInstanceUid, QStringLiteral("1.2.1.1.3")}}),
              QStringList{QStringLiteral("1.2.1.1.3")});
    // A list keeps the order of the series and object numbers; UIDs of other series or unknown
    // ones add nothing.
    EXPECT_EQ(select({{StudyInstanceUid, study},
                      {SopInstanceUid, QStringLiteral("1.2.1.1.1\\9.9\\1.2.1.2.1\\1.2.2.1.1\\1.2.1.1.2")}}),
              (QStringList{QStringLiteral("1.2.1.2.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.1")}));
    // UIDs are compared exactly: wildcards are not patterns.
    EXPECT_EQ(select({{StudyInstanceUid, study}, {SopInstanceUid, QStringLiteral("1.2.1.1.*")}}), QStringList());
    EXPECT_EQ(select({{StudyInstanceUid, study}, {SopInstanceUid, QStringLiteral("*")}}), QStringList());
}

TEST_P(ObjectSelectionsTest, SelectionsByUidListsAndRowIdsNeverWidenBeyondTheirLevel)
{
    const auto selectUids = [](int level, const QStringList& uids) {
        RecordList<DicomObject> found;
        EXPECT_TRUE(DicomObjectsDAO::selectByUids(level, uids, found));
        QStringList result = IndexRecords::uids(found);
        result.sort();
        return result;
    };
    EXPECT_EQ(selectUids(1, {QStringLiteral("1.2.2"), QStringLiteral("9.9")}),
              QStringList{QStringLiteral("1.2.2.1.1")});
    EXPECT_EQ(selectUids(2, {QStringLiteral("1.2.1.2"), QStringLiteral("1.2.2.1")}),
              (QStringList{QStringLiteral("1.2.1.2.1"), QStringLiteral("1.2.2.1.1")}));
    EXPECT_EQ(selectUids(3, {QStringLiteral("1.2.1.1.3")}), QStringList{QStringLiteral("1.2.1.1.3")});

    RecordList<DicomObject> byId;
    ASSERT_TRUE(DicomObjectsDAO::selectById(2, seriesId, byId));
    EXPECT_EQ(byId.size(), 3u);
    ASSERT_TRUE(DicomObjectsDAO::selectById(1, studyId, byId));
    EXPECT_EQ(byId.size(), 7u);  // appended

    // A level outside study, series and object would select the whole archive: refused.
    LogCapture log;
    for (const int level : {0, 4}) {
        RecordList<DicomObject> refused;
        EXPECT_FALSE(DicomObjectsDAO::selectByUids(level, {QStringLiteral("1.2.1")}, refused));
        EXPECT_FALSE(DicomObjectsDAO::selectById(level, studyId, refused));
        EXPECT_TRUE(refused.empty());
    }
    EXPECT_EQ(log.count(QStringLiteral("Nothing selected")), 4);

    QHash<QString, QSharedPointer<DicomObject>> byUid;
    ASSERT_TRUE(DicomObjectsDAO::selectBySopInstanceUids({QStringLiteral("1.2.1.1.1"), QStringLiteral("9.9")}, byUid));
    ASSERT_EQ(byUid.keys(), QStringList{QStringLiteral("1.2.1.1.1")});
    EXPECT_EQ(byUid.value(QStringLiteral("1.2.1.1.1"))->series->seriesInstanceUid, s121);
}

TEST_P(ObjectSelectionsTest, PatientIdsSelectEveryObjectOfTheirStudiesExactly)
{
    const auto select = [](const QStringList& patientIds) {
        RecordList<DicomObject> found;
        EXPECT_TRUE(DicomObjectsDAO::selectByPatientIds(patientIds, found));
        QStringList result = IndexRecords::uids(found);
        result.sort();
        return result;
    };
    EXPECT_EQ(select({QStringLiteral("P2")}), QStringList{QStringLiteral("1.2.2.1.1")});
    EXPECT_EQ(select({QStringLiteral("P1"), QStringLiteral("P9")}),
              (QStringList{QStringLiteral("1.2.1.1.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.3"),
                           QStringLiteral("1.2.1.2.1")}));
    // No pattern matching: a wildcard is a Patient ID like any other.
    EXPECT_EQ(select({QStringLiteral("P*")}), QStringList());
}

TEST_P(ObjectSelectionsTest, OneObjectWithItsFullPath)
{
    QSharedPointer<DicomObject> object;
    // A series UID without a study UID does not narrow the selection.
    ASSERT_TRUE(
        DicomObjectsDAO::selectWithFullPath(QStringLiteral("1.2.1.1.1"), object, QStringLiteral("9.9"), QString()));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->instanceNumber, QStringLiteral("3"));
    EXPECT_EQ(object->series->seriesNumber, QStringLiteral("2"));
    EXPECT_EQ(object->filePath(), QStringLiteral("/data/storage/2024/01/05/P/P1/1.2.1/CT.1.2.1.1.1"));

    const QSharedPointer<DicomObject> before = object;
    ASSERT_TRUE(DicomObjectsDAO::selectWithFullPath(QStringLiteral("1.2.1.1.1"), object, QStringLiteral("1.2.1.1"),
                                                    QStringLiteral("1.2.2")));
    EXPECT_EQ(object, before);
}

TEST_P(ObjectSelectionsTest, FilePathsOfAStorageStudyOrSeries)
{
    SqlConnection connection;
    const DbResult<QStringList> bySeriesUid
        = DicomObjectsDAO::selectPathsBySeriesUid(connection, QStringLiteral("1.2.1.2"));
    ASSERT_TRUE(bySeriesUid);
    EXPECT_EQ(*bySeriesUid, QStringList{QStringLiteral("/data/storage/2024/01/05/P/P1/1.2.1/CT.1.2.1.2.1")});

    QStringList paths;
    for (const DbResult<QStringList>& selected :
         {DicomObjectsDAO::selectPathsBySeriesId(connection, seriesId),
          DicomObjectsDAO::selectPathsByStudyUid(connection, QStringLiteral("1.2.1")),
          DicomObjectsDAO::selectPathsByStorage(connection, deviceId)}) {
        ASSERT_TRUE(selected);
        paths << *selected;
    }
    EXPECT_EQ(paths.size(), 3 + 4 + 4);
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 4);

    // An object of a storage without a path has no file path: a deletion must not get an empty one.
    LogCapture log;
    const DbResult<QStringList> empty = DicomObjectsDAO::selectPathsByStorage(connection, emptyDeviceId);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[WARN] Storage Module: DicomObjectsDAO: The object 1.2.2.1.1 has no "
                                            "file path and is left out of the selected paths")));
}

TEST_P(ObjectSelectionsTest, ObjectWhosePathWouldLeaveItsStorageIsLeftOutOfThePaths)
{
    // Stored before the UIDs were checked: a study UID that is no UID.
    const auto study = IndexRecords::study(QStringLiteral("1.2..3"));
    ASSERT_TRUE(IndexRecords::insertStudy(*study));
    addSeries(study->id, QStringLiteral("1.2.3.1"), 1, {1}, deviceId);
    LogCapture log;
    SqlConnection connection;
    const DbResult<QStringList> paths = DicomObjectsDAO::selectPathsByStudyUid(connection, QStringLiteral("1.2..3"));
    ASSERT_TRUE(paths);
    EXPECT_TRUE(paths->isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("DicomObjectsDAO: The object 1.2.3.1.1 has no file path")));
}

INSTANTIATE_FOR_BOTH_DIALECTS(ObjectSelectionsTest);
