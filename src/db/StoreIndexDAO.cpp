#include "db/StoreIndexDAO.h"

#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"

#include <QSqlQuery>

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

QString text(const QSqlQuery& query, const char* column)
{
    return query.value(QLatin1String(column)).toString();
}

std::unique_ptr<Study> readStudy(const QSqlQuery& query, const QString& studyUid)
{
    auto study = std::make_unique<Study>();
    study->id = query.value(QStringLiteral("STUDY_ROW_ID")).toInt();
    study->patientRowId = query.value(QStringLiteral("PATIENT_ID")).toInt();
    study->studyInstanceUid = studyUid;
    study->patientId = text(query, "PID");
    study->patientName = text(query, "PATIENT_NAME");
    study->patientSex = text(query, "PATIENT_SEX");
    study->patientBirthDate = text(query, "PATIENT_DOB");
    study->setAccessionNumber(text(query, "STUDY_ACCESSION_NUMBER"));
    study->studyDate = text(query, "STUDY_DATE");
    study->studyTime = text(query, "STUDY_TIME");
    study->studyDescription = text(query, "STUDY_DESCRIPTION");
    study->referringPhysicianName = text(query, "PHYSICIAN_NAME");
    study->setStudyId(text(query, "STUDY_ID"));
    study->institutionName = text(query, "INSTITUTION_NAME");
    return study;
}

std::unique_ptr<Series> readSeries(const QSqlQuery& query, const QString& seriesUid)
{
    auto series = std::make_unique<Series>(new Study);
    series->study->id = query.value(QStringLiteral("SERIES_STUDY_ID")).toInt();
    series->id = query.value(QStringLiteral("SERIES_ROW_ID")).toInt();
    series->seriesInstanceUid = seriesUid;
    series->seriesDescription = text(query, "SERIES_DESCRIPTION");
    series->seriesDate = text(query, "SERIES_DATE");
    series->seriesTime = text(query, "SERIES_TIME");
    series->seriesNumber = text(query, "SERIES_NUMBER");
    series->modality = text(query, "SERIES_MODALITY");
    series->ppsStartDate = text(query, "PERFORMED_PROCEDURE_STEP_START_DATE");
    series->ppsStartTime = text(query, "PERFORMED_PROCEDURE_STEP_START_TIME");
    series->scheduledProcedureStepId = text(query, "SCHEDULED_PROCEDURE_STEP_ID");
    series->requestedProcedureId = text(query, "REQUESTED_PROCEDURE_ID");
    series->bodyPartExamined = text(query, "BODY_PART");
    series->uploaded = qint8(query.value(QStringLiteral("UPLOADED")).toInt());
    series->compressed = qint8(query.value(QStringLiteral("COMPRESSED")).toInt());
    return series;
}

std::unique_ptr<DicomObject> readObject(const QSqlQuery& query, const QString& sopInstanceUid)
{
    auto object = std::make_unique<DicomObject>(new Series(query.value(QStringLiteral("OBJECT_SERIES_ID")).toInt()));
    object->id = query.value(QStringLiteral("OBJECT_ROW_ID")).toInt();
    object->sopInstanceUid = sopInstanceUid;
    object->storageDevice = std::make_unique<StorageDevice>(query.value(QStringLiteral("STORAGE_DEVICE_ID")).toInt(),
                                                            text(query, "STORAGE_PATH"));
    return object;
}

bool isRow(const QSqlQuery& query, const char* idColumn)
{
    return !query.value(QLatin1String(idColumn)).isNull();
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
    if (isRow(query, "STUDY_ROW_ID"))
        rows.study = readStudy(query, studyUid);
    if (isRow(query, "SERIES_ROW_ID"))
        rows.series = readSeries(query, seriesUid);
    if (isRow(query, "OBJECT_ROW_ID"))
        rows.object = readObject(query, sopInstanceUid);
    return true;
}
