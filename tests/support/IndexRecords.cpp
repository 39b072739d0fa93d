/*
 * Builds study, series and object records with fixed values and stores them through the DAO
 * classes. The builders touch no database; the insert helpers each open a connection for the one
 * call. Storing a whole study combines the two on one connection per object, where the study must
 * go in before the series and the series before the object, because each child record needs its
 * parent's row id. Failed expectations mark the test as failed but don't stop the helper, which
 * goes on to its return value.
 */
#include "support/IndexRecords.h"

#include "db/DicomObjectsDAO.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"

#include <gtest/gtest.h>

namespace IndexRecords {

std::unique_ptr<Study> study(const QString& uid, const QString& patientId, const QString& patientName)
{
    auto record = std::make_unique<Study>();
    record->patientRowId = 1;
    record->patientId = patientId;
    record->patientName = patientName;
    record->patientSex = QStringLiteral("M");
    record->patientBirthDate = QStringLiteral("19700101");
    record->studyInstanceUid = uid;
    record->setAccessionNumber(QStringLiteral("ACC-") + uid.right(4));
    record->studyDate = QStringLiteral("20240105");
    record->studyTime = QStringLiteral("101500");
    record->studyDescription = QStringLiteral("CHEST");
    record->referringPhysicianName = QStringLiteral("HOUSE^G");
    record->setStudyId(QStringLiteral("S1"));
    record->institutionName = QStringLiteral("GENERAL");
    return record;
}

std::unique_ptr<Series> series(int studyId, const QString& uid, const QString& modality)
{
    // Only the row id of this parent is set, so a test must not expect the study's UID or patient
    // in it.
    auto* parent = new Study;
    parent->id = studyId;
    auto record = std::make_unique<Series>(parent);
    record->seriesInstanceUid = uid;
    record->seriesDescription = QStringLiteral("AXIAL");
    record->seriesDate = QStringLiteral("20240105");
    record->seriesTime = QStringLiteral("101600");
    record->seriesNumber = QStringLiteral("3");
    record->modality = modality;
    record->bodyPartExamined = QStringLiteral("CHEST");
    return record;
}

std::unique_ptr<DicomObject> object(int seriesId, int deviceId, const QString& uid)
{
    auto record = std::make_unique<DicomObject>(new Series(seriesId));
    record->storageDevice = std::make_unique<StorageDevice>(deviceId, QStringLiteral("/data/storage"));
    record->sopInstanceUid = uid;
    // CT Image Storage, whatever modality the series was given, with explicit VR little endian as
    // the transfer syntax.
    record->sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    record->transferSyntaxUid = QStringLiteral("1.2.840.10008.1.2.1");
    record->contentDate = QStringLiteral("20240105");
    record->contentTime = QStringLiteral("101700");
    record->instanceNumber = QStringLiteral("7");
    record->rows = 512;
    record->columns = 512;
    record->bitsAllocated = 16;
    record->numberOfFrames = 1;
    return record;
}

DbResult<bool> insertStudy(Study& study)
{
    SqlConnection connection;
    return StudyDAO::insert(connection, study);
}

DbResult<bool> insertSeries(Series& series)
{
    SqlConnection connection;
    return SeriesDAO::insert(connection, series);
}

int storedSeriesId(const QString& uid)
{
    SqlConnection connection;
    const DbResult<int> id = SeriesDAO::findIdByUid(connection, uid);
    // The UID is printed with the failure, to tell which series was not found.
    EXPECT_TRUE(id) << uid.toStdString();
    return id.valueOr(-1);
}

DbStatus insertObject(const DicomObject& object)
{
    SqlConnection connection;
    return DicomObjectsDAO::insert(connection, object);
}

int insertDevice(const QString& path)
{
    // The row id is not known before the insert, so the record carries -1 and the caller gets the
    // id that the insert returns.
    StorageDevice device(-1, path);
    device.enabled = true;
    SqlConnection connection;
    const DbResult<int> id = DicomStorageDevicesDAO::insert(connection, device);
    EXPECT_TRUE(id);
    return id.valueOr(-1);
}

int storeStudy(const QString& studyUid, const QString& patientId, const QString& patientName, int deviceId, int objects,
               const QString& modality)
{
    const auto studyRecord = study(studyUid, patientId, patientName);
    // The same study record is inserted again for every object, and the series is rebuilt with the
    // same UID, so from the second round on both inserts meet rows that exist already. With
    // objects at 0 nothing is stored and the returned id is the one the new record started with.
    for (int i = 0; i < objects; ++i) {
        SqlConnection connection;
        EXPECT_TRUE(connection.transaction());
        EXPECT_TRUE(StudyDAO::insert(connection, *studyRecord));
        const auto seriesRecord = series(studyRecord->id, studyUid + QStringLiteral(".1"), modality);
        EXPECT_TRUE(SeriesDAO::insert(connection, *seriesRecord));
        const auto objectRecord = object(seriesRecord->id, deviceId, studyUid + QStringLiteral(".1.%1").arg(i + 1));
        EXPECT_TRUE(DicomObjectsDAO::insert(connection, *objectRecord));
        EXPECT_TRUE(connection.commit());
    }
    return studyRecord->id;
}

// The three overloads give the uids() template one name to call for any of these record types.
QString uidOf(const Study& study)
{
    return study.studyInstanceUid;
}

QString uidOf(const Series& series)
{
    return series.seriesInstanceUid;
}

QString uidOf(const DicomObject& object)
{
    return object.sopInstanceUid;
}

}  // namespace IndexRecords
