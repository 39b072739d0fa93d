#include "db/StoreIndexDAO.h"

#include "db/ObjectRows.h"
#include "db/SeriesRows.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "db/StudyRows.h"

namespace {

// One row whatever exists: each table joins on its own UID, so the series' study and the object's
// series are known by their row ids only.
const QString& selectRowsSql()
{
    static const QString sql = QStringLiteral("SELECT ") + StudyRows::selectList(QStringLiteral("stud"))
        + QStringLiteral(", ") + SeriesRows::selectList(QStringLiteral("ser"))
        + QStringLiteral(", st.UPLOADED AS %1, st.COMPRESSED AS %2, ")
              .arg(QLatin1String(SeriesRows::uploadedName), QLatin1String(SeriesRows::compressedName))
        // The object's own values come from the received file; the index gives only its place.
        + ObjectRows::selectList(QStringLiteral("obj"), QStringLiteral("dev"), {AttributeKey::ObjectSeriesRowId})
        + QStringLiteral(
            " FROM (SELECT 1 AS ONE_ROW) one "
            "LEFT JOIN DICOM_STUDIES stud ON stud.STUDY_UID = :study_uid "
            "LEFT JOIN DICOM_SERIES ser ON ser.SERIES_UID = :series_uid "
            "LEFT JOIN SERIES_STATUSES st ON st.SERIES_ID = ser.ID "
            "LEFT JOIN DICOM_OBJECTS obj ON obj.SOP_INSTANCE_UID = :sop_instance_uid "
            "LEFT JOIN DICOM_STORAGE_DEVICES dev ON dev.ID = obj.STORAGE_DEVICE_ID");
    return sql;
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
    const StudyRows study(row);
    if (study.hasRecord())
        rows.study = study.read();
    const SeriesRows series(row);
    if (series.hasRecord()) {
        rows.series = series.read();
        rows.series->seriesInstanceUid = seriesUid;
    }
    const ObjectRows object(row, NumberForm::AsInteger);
    if (object.hasRecord()) {
        rows.object = object.read();
        rows.object->sopInstanceUid = sopInstanceUid;
    }
    return true;
}
