#include "db/StoreIndexDAO.h"

#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"

namespace {

// One row whatever exists: each table joins on its own UID.
const QString selectRowsSql = QStringLiteral(
    "SELECT stud.ID AS STUDY_ROW_ID, stud.PATIENT_ID, stud.PID, stud.PATIENT_NAME, stud.PATIENT_SEX, "
    "stud.PATIENT_DOB, stud.STUDY_ACCESSION_NUMBER, stud.STUDY_DATE, stud.STUDY_TIME, stud.STUDY_DESCRIPTION, "
    "stud.PHYSICIAN_NAME, stud.STUDY_ID, stud.INSTITUTION_NAME, "
    "ser.ID AS SERIES_ROW_ID, ser.STUDY_ID AS SERIES_STUDY_ID, ser.SERIES_DESCRIPTION, ser.SERIES_DATE, "
    "ser.SERIES_TIME, ser.SERIES_NUMBER, ser.SERIES_MODALITY, ser.PERFORMED_PROCEDURE_STEP_START_DATE, "
    "ser.PERFORMED_PROCEDURE_STEP_START_TIME, ser.SCHEDULED_PROCEDURE_STEP_ID, ser.REQUESTED_PROCEDURE_ID, "
    "ser.BODY_PART, st.UPLOADED, st.COMPRESSED, "
    "obj.ID AS OBJECT_ROW_ID, obj.SERIES_ID AS OBJECT_SERIES_ID, obj.STORAGE_DEVICE_ID, dev.STORAGE_PATH "
    "FROM (SELECT 1 AS ONE_ROW) one "
    "LEFT JOIN DICOM_STUDIES stud ON stud.STUDY_UID = :study_uid "
    "LEFT JOIN DICOM_SERIES ser ON ser.SERIES_UID = :series_uid "
    "LEFT JOIN SERIES_STATUSES st ON st.SERIES_ID = ser.ID "
    "LEFT JOIN DICOM_OBJECTS obj ON obj.SOP_INSTANCE_UID = :sop_instance_uid "
    "LEFT JOIN DICOM_STORAGE_DEVICES dev ON dev.ID = obj.STORAGE_DEVICE_ID");

std::unique_ptr<Study> readStudy(const SqlColumns& row, const QString& studyUid)
{
    auto study = std::make_unique<Study>();
    study->id = row.number("STUDY_ROW_ID");
    study->patientRowId = row.number("PATIENT_ID");
    study->studyInstanceUid = studyUid;
    study->patientId = row.text("PID");
    study->patientName = row.text("PATIENT_NAME");
    study->patientSex = row.text("PATIENT_SEX");
    study->patientBirthDate = row.text("PATIENT_DOB");
    study->setAccessionNumber(row.text("STUDY_ACCESSION_NUMBER"));
    study->studyDate = row.text("STUDY_DATE");
    study->studyTime = row.text("STUDY_TIME");
    study->studyDescription = row.text("STUDY_DESCRIPTION");
    study->referringPhysicianName = row.text("PHYSICIAN_NAME");
    study->setStudyId(row.text("STUDY_ID"));
    study->institutionName = row.text("INSTITUTION_NAME");
    return study;
}

std::unique_ptr<Series> readSeries(const SqlColumns& row, const QString& seriesUid)
{
    auto series = std::make_unique<Series>(new Study);
    series->study->id = row.number("SERIES_STUDY_ID");
    series->id = row.number("SERIES_ROW_ID");
    series->seriesInstanceUid = seriesUid;
    series->seriesDescription = row.text("SERIES_DESCRIPTION");
    series->seriesDate = row.text("SERIES_DATE");
    series->seriesTime = row.text("SERIES_TIME");
    series->seriesNumber = row.text("SERIES_NUMBER");
    series->modality = row.text("SERIES_MODALITY");
    series->ppsStartDate = row.text("PERFORMED_PROCEDURE_STEP_START_DATE");
    series->ppsStartTime = row.text("PERFORMED_PROCEDURE_STEP_START_TIME");
    series->scheduledProcedureStepId = row.text("SCHEDULED_PROCEDURE_STEP_ID");
    series->requestedProcedureId = row.text("REQUESTED_PROCEDURE_ID");
    series->bodyPartExamined = row.text("BODY_PART");
    series->uploaded = qint8(row.number("UPLOADED"));
    series->compressed = qint8(row.number("COMPRESSED"));
    return series;
}

std::unique_ptr<DicomObject> readObject(const SqlColumns& row, const QString& sopInstanceUid)
{
    auto object = std::make_unique<DicomObject>(new Series(row.number("OBJECT_SERIES_ID")));
    object->id = row.number("OBJECT_ROW_ID");
    object->sopInstanceUid = sopInstanceUid;
    object->storageDevice = std::make_unique<StorageDevice>(row.number("STORAGE_DEVICE_ID"), row.text("STORAGE_PATH"));
    return object;
}

}  // namespace

bool StoreIndexDAO::selectRows(const QString& studyUid, const QString& seriesUid, const QString& sopInstanceUid,
                               IndexedObjectRows& rows)
{
    // Held while the row is read.
    auto connection = QSharedPointer<SqlConnection>::create();
    QSqlQuery query;
    if (!executeNamedQuery(selectRowsSql, QStringLiteral("StoreIndexDAO: selecting the rows of an object"),
                           {{QStringLiteral(":study_uid"), studyUid},
                            {QStringLiteral(":series_uid"), seriesUid},
                            {QStringLiteral(":sop_instance_uid"), sopInstanceUid}},
                           query, connection))
        return false;
    if (!query.next())
        return true;
    const SqlColumns row(query);
    if (!row.isNull("STUDY_ROW_ID"))
        rows.study = readStudy(row, studyUid);
    if (!row.isNull("SERIES_ROW_ID"))
        rows.series = readSeries(row, seriesUid);
    if (!row.isNull("OBJECT_ROW_ID"))
        rows.object = readObject(row, sopInstanceUid);
    return true;
}
