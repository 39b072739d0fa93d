#include "db/StoreIndexDAO.h"

#include "db/SeriesDAO.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "db/StudyDAO.h"

namespace {

// One row whatever exists: each table joins on its own UID.
const QString& selectRowsSql()
{
    static const QString sql = QStringLiteral("SELECT stud.ID AS STUDY_ROW_ID, ")
        + StudyDAO::studyColumnsOf(QStringLiteral("stud"))
        + QStringLiteral(
            ", ser.ID AS SERIES_ROW_ID, ser.STUDY_ID AS SERIES_STUDY_ID, ser.SERIES_DESCRIPTION AS SERIES_DESCRIPTION, "
            "ser.SERIES_DATE AS SERIES_DATE, ser.SERIES_TIME AS SERIES_TIME, ser.SERIES_NUMBER AS SERIES_NUMBER, "
            "ser.SERIES_MODALITY AS MODALITY, ser.PERFORMED_PROCEDURE_STEP_START_DATE AS PPS_START_DATE, "
            "ser.PERFORMED_PROCEDURE_STEP_START_TIME AS PPS_START_TIME, ser.SCHEDULED_PROCEDURE_STEP_ID AS SPS_ID, "
            "ser.REQUESTED_PROCEDURE_ID AS RP_ID, ser.BODY_PART AS BODY_PART, st.UPLOADED, st.COMPRESSED, "
            "obj.ID AS OBJECT_ROW_ID, obj.SERIES_ID AS OBJECT_SERIES_ID, obj.STORAGE_DEVICE_ID, dev.STORAGE_PATH "
            "FROM (SELECT 1 AS ONE_ROW) one "
            "LEFT JOIN DICOM_STUDIES stud ON stud.STUDY_UID = :study_uid "
            "LEFT JOIN DICOM_SERIES ser ON ser.SERIES_UID = :series_uid "
            "LEFT JOIN SERIES_STATUSES st ON st.SERIES_ID = ser.ID "
            "LEFT JOIN DICOM_OBJECTS obj ON obj.SOP_INSTANCE_UID = :sop_instance_uid "
            "LEFT JOIN DICOM_STORAGE_DEVICES dev ON dev.ID = obj.STORAGE_DEVICE_ID");
    return sql;
}

std::unique_ptr<Study> readStudy(const SqlColumns& row)
{
    auto study = std::make_unique<Study>();
    study->id = row.number("STUDY_ROW_ID");
    StudyDAO::readStudyColumns(row, *study);
    return study;
}

std::unique_ptr<Series> readSeries(const SqlColumns& row, const QString& seriesUid)
{
    auto series = std::make_unique<Series>(new Study);
    series->study->id = row.number("SERIES_STUDY_ID");
    series->id = row.number("SERIES_ROW_ID");
    series->seriesInstanceUid = seriesUid;
    SeriesDAO::readSeriesColumns(row, *series, "SERIES_DESCRIPTION");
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
    if (!executeNamedQuery(selectRowsSql(), QStringLiteral("StoreIndexDAO: selecting the rows of an object"),
                           {{QStringLiteral(":study_uid"), studyUid},
                            {QStringLiteral(":series_uid"), seriesUid},
                            {QStringLiteral(":sop_instance_uid"), sopInstanceUid}},
                           query, connection))
        return false;
    if (!query.next())
        return true;
    const SqlColumns row(query);
    if (!row.isNull("STUDY_ROW_ID"))
        rows.study = readStudy(row);
    if (!row.isNull("SERIES_ROW_ID"))
        rows.series = readSeries(row, seriesUid);
    if (!row.isNull("OBJECT_ROW_ID"))
        rows.object = readObject(row, sopInstanceUid);
    return true;
}
