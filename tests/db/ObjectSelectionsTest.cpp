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
            EXPECT_TRUE(IndexRecords::insertObject(*object));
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
    SqlConnection connection;
    const DbResult<RecordList<DicomObject>> found
        = DicomObjectsDAO::find(connection, {{AttributeKey::StudyInstanceUid, QStringLiteral("1.2.1")}}, false, 10, 0);
    ASSERT_TRUE(found);
    const RecordList<DicomObject>& all = *found;
    EXPECT_EQ(IndexRecords::uids(all),
              (QStringList{QStringLiteral("1.2.1.2.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.3"),
                           QStringLiteral("1.2.1.1.1")}));
    const DicomObject& first = *all.front();
    EXPECT_EQ(first.series->seriesInstanceUid, QStringLiteral("1.2.1.2"));
    EXPECT_EQ(first.series->seriesNumber, QStringLiteral("1"));
    EXPECT_EQ(first.series->study->studyInstanceUid, QStringLiteral("1.2.1"));
    EXPECT_EQ(first.instanceNumber, QStringLiteral("1"));
    EXPECT_EQ(first.storageDevice->storagePath(), QStringLiteral("/data/storage"));

    const DbResult<RecordList<DicomObject>> page
        = DicomObjectsDAO::find(connection, {{AttributeKey::SeriesInstanceUid, s121}}, false, 2, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(IndexRecords::uids(*page), (QStringList{QStringLiteral("1.2.1.1.3"), QStringLiteral("1.2.1.1.1")}));

    const DbResult<RecordList<DicomObject>> instances
        = DicomObjectsDAO::searchInstances(connection, {{AttributeKey::PatientId, QStringLiteral("P2")}}, false, 10, 0);
    ASSERT_TRUE(instances);
    ASSERT_EQ(IndexRecords::uids(*instances), QStringList{QStringLiteral("1.2.2.1.1")});
    const DicomObject& instance = *instances->front();
    EXPECT_EQ(instance.series->study->patientId, QStringLiteral("P2"));
    EXPECT_EQ(instance.series->study->studyId(), QStringLiteral("S1"));
    EXPECT_EQ(instance.series->study->institutionName, QStringLiteral("GENERAL"));
    EXPECT_EQ(instance.series->bodyPartExamined, QStringLiteral("CHEST"));
    EXPECT_EQ(instance.sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
}

TEST_P(ObjectSelectionsTest, ObjectsOfAStudyOrSeries)
{
    SqlConnection connection;
    const DbResult<RecordList<DicomObject>> bySeries = DicomObjectsDAO::selectByUid(
        connection, {{AttributeKey::SeriesInstanceUid, s121}, {AttributeKey::StudyInstanceUid, QStringLiteral("*")}});
    ASSERT_TRUE(bySeries);
    EXPECT_EQ(IndexRecords::uids(*bySeries),
              (QStringList{QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.3"), QStringLiteral("1.2.1.1.1")}));
    // The series' study UID must hold too: with another study's, none of its objects is found.
    const DbResult<RecordList<DicomObject>> otherStudy = DicomObjectsDAO::selectByUid(
        connection,
        {{AttributeKey::SeriesInstanceUid, s121}, {AttributeKey::StudyInstanceUid, QStringLiteral("1.2.2")}});
    ASSERT_TRUE(otherStudy);
    EXPECT_TRUE(otherStudy->empty());
    const DbResult<RecordList<DicomObject>> byStudy
        = DicomObjectsDAO::selectByUid(connection, {{AttributeKey::StudyInstanceUid, QStringLiteral("1.2.1")}});
    ASSERT_TRUE(byStudy);
    EXPECT_EQ(byStudy->size(), 4u);

    // Without a study or series named by UID the selection would be unbounded: refused.
    const DbResult<RecordList<DicomObject>> none
        = DicomObjectsDAO::selectByUid(connection, {{AttributeKey::SopInstanceUid, QStringLiteral("1.2.1.1.1")}});
    ASSERT_TRUE(none.isFailure());
    EXPECT_TRUE(none.error().text().contains(QStringLiteral("neither the series nor the study is named by its UIDs")))
        << none.error().text().toStdString();
}

TEST_P(ObjectSelectionsTest, SopInstanceUidsNarrowTheObjectsOfAStudyOrSeries)
{
    const auto select = [](const AttributeMap& keys) {
        SqlConnection connection;
        const DbResult<RecordList<DicomObject>> found = DicomObjectsDAO::selectByUid(connection, keys);
        EXPECT_TRUE(found);
        return found ? IndexRecords::uids(*found) : QStringList();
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
    SqlConnection connection;
    const auto selectUids = [&connection](int level, const QStringList& uids) {
        const DbResult<RecordList<DicomObject>> found = DicomObjectsDAO::selectByUids(connection, level, uids);
        EXPECT_TRUE(found);
        QStringList result = found ? IndexRecords::uids(*found) : QStringList();
        result.sort();
        return result;
    };
    EXPECT_EQ(selectUids(1, {QStringLiteral("1.2.2"), QStringLiteral("9.9")}),
              QStringList{QStringLiteral("1.2.2.1.1")});
    EXPECT_EQ(selectUids(2, {QStringLiteral("1.2.1.2"), QStringLiteral("1.2.2.1")}),
              (QStringList{QStringLiteral("1.2.1.2.1"), QStringLiteral("1.2.2.1.1")}));
    EXPECT_EQ(selectUids(3, {QStringLiteral("1.2.1.1.3")}), QStringList{QStringLiteral("1.2.1.1.3")});

    const DbResult<RecordList<DicomObject>> bySeriesId = DicomObjectsDAO::selectById(connection, 2, seriesId);
    ASSERT_TRUE(bySeriesId);
    EXPECT_EQ(bySeriesId->size(), 3u);
    const DbResult<RecordList<DicomObject>> byStudyId = DicomObjectsDAO::selectById(connection, 1, studyId);
    ASSERT_TRUE(byStudyId);
    EXPECT_EQ(byStudyId->size(), 4u);

    // A level outside study, series and object would select the whole archive: refused.
    for (const int level : {0, 4}) {
        for (const DbResult<RecordList<DicomObject>>& refused :
             {DicomObjectsDAO::selectByUids(connection, level, {QStringLiteral("1.2.1")}),
              DicomObjectsDAO::selectById(connection, level, studyId)}) {
            ASSERT_TRUE(refused.isFailure()) << level;
            EXPECT_TRUE(refused.error().text().contains(QStringLiteral("nothing selected")))
                << refused.error().text().toStdString();
        }
    }

    const DbResult<QHash<QString, QSharedPointer<DicomObject>>> byUid
        = DicomObjectsDAO::selectBySopInstanceUids(connection, {QStringLiteral("1.2.1.1.1"), QStringLiteral("9.9")});
    ASSERT_TRUE(byUid);
    ASSERT_EQ(byUid->keys(), QStringList{QStringLiteral("1.2.1.1.1")});
    EXPECT_EQ(byUid->value(QStringLiteral("1.2.1.1.1"))->series->seriesInstanceUid, s121);
}

TEST_P(ObjectSelectionsTest, PatientIdsSelectEveryObjectOfTheirStudiesExactly)
{
    const auto select = [](const QStringList& patientIds) {
        SqlConnection connection;
        const DbResult<RecordList<DicomObject>> found = DicomObjectsDAO::selectByPatientIds(connection, patientIds);
        EXPECT_TRUE(found);
        QStringList result = found ? IndexRecords::uids(*found) : QStringList();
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
    SqlConnection connection;
    // A series UID without a study UID does not narrow the selection.
    const DbResult<QSharedPointer<DicomObject>> found = DicomObjectsDAO::selectWithFullPath(
        connection, QStringLiteral("1.2.1.1.1"), QStringLiteral("9.9"), QString());
    ASSERT_TRUE(found);
    const QSharedPointer<DicomObject>& object = *found;
    ASSERT_TRUE(object);
    EXPECT_EQ(object->instanceNumber, QStringLiteral("3"));
    EXPECT_EQ(object->series->seriesNumber, QStringLiteral("2"));
    EXPECT_EQ(object->filePath(), QStringLiteral("/data/storage/2024/01/05/P/P1/1.2.1/CT.1.2.1.1.1"));

    // Both UIDs narrow it: the object is not of study 1.2.2.
    EXPECT_TRUE(DicomObjectsDAO::selectWithFullPath(connection, QStringLiteral("1.2.1.1.1"), QStringLiteral("1.2.1.1"),
                                                    QStringLiteral("1.2.2"))
                    .isNotFound());
    EXPECT_TRUE(DicomObjectsDAO::selectWithFullPath(connection, QStringLiteral("1.2.1.1.1"), QStringLiteral("1.2.1.1"),
                                                    QStringLiteral("1.2.1")));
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
