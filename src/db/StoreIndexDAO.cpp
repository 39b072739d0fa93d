/*
 * Stores or looks up a received object with a single statement each, instead of one query per
 * table. insertIntoIndexedSeries() adds the object row only if its study and series are already
 * indexed with matching values, and selectRows() reads whatever study, series and object rows
 * exist. Both use SqlStatement::runKept(), so their texts must not vary from object to object;
 * what differs is passed as bound values.
 */
#include "db/StoreIndexDAO.h"

#include "db/ObjectRows.h"
#include "db/SeriesRows.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/StudyRows.h"
#include "db/DatabaseSettings.h"

#include <vector>

namespace {

// One row whatever exists: each table joins on its own UID, so the series' study and the object's
// series are known by their row ids only.
const QString& selectRowsSql()
{
    // The aliases given to the select lists (stud, ser, obj, dev) must match those of the joins
    // below. Built on the first call and then reused, which gives runKept() the same text each
    // time.
    static const QString sql = QStringLiteral("SELECT ") + StudyRows::selectList(QStringLiteral("stud"))
        + QStringLiteral(", ") + SeriesRows::selectList(QStringLiteral("ser"))
        + QStringLiteral(", st.UPLOADED AS %1, st.COMPRESSED AS %2, ")
              .arg(QLatin1String(SeriesRows::uploadedName), QLatin1String(SeriesRows::compressedName))
        // The object's own values come from the received file; the index gives only its place.
        + ObjectRows::selectList(QStringLiteral("obj"), QStringLiteral("dev"), {AttributeKey::ObjectSeriesRowId})
        + QStringLiteral(" FROM (SELECT 1 AS ONE_ROW) one "
                         "LEFT JOIN DICOM_STUDIES stud ON stud.STUDY_UID = :study_uid "
                         "LEFT JOIN DICOM_SERIES ser ON ser.SERIES_UID = :series_uid "
                         "LEFT JOIN SERIES_STATUSES st ON st.SERIES_ID = ser.ID "
                         "LEFT JOIN DICOM_OBJECTS obj ON obj.SOP_INSTANCE_UID = :sop_instance_uid "
                         "LEFT JOIN DICOM_STORAGE_DEVICES dev ON dev.ID = obj.STORAGE_DEVICE_ID");
    return sql;
}

// One value of the new object row: its column, its placeholder, its value and whether the column
// holds integers (PostgreSQL types a value in a select list as text unless it is cast).
struct NewRowValue {
    // Column and placeholder point to string literals, so they stay valid however long the row is
    // kept; only the value comes from the object.
    const char* column;
    const char* placeholder;
    QVariant value;
    bool integer;
};

std::vector<NewRowValue> newRowValues(const DicomObject& object)
{
    // This list feeds both the SQL text and the binds, so a new column needs only an entry here.
    // Columns, placeholders and integer flags must be the same for every object, because the text
    // is built from the first one. An object without a storage device binds NULL.
    return {
        {"SOP_INSTANCE_UID", ":sop_instance_uid", object.sopInstanceUid, false},
        {"SOP_CLASS_UID", ":sop_class_uid", object.sopClassUid, false},
        {"TRANSFER_SYNTAX_UID", ":transfer_syntax_uid", object.transferSyntaxUid, false},
        {"OBJECT_DATE", ":object_date", object.contentDate, false},
        {"OBJECT_TIME", ":object_time", object.contentTime, false},
        {"OBJECT_NUMBER", ":object_number", object.instanceNumber, false},
        {"STORAGE_DEVICE_ID", ":storage_device_id",
         object.storageDevice ? QVariant(object.storageDevice->id) : QVariant(), true},
        {"DCM_ROWS", ":dcm_rows", object.rows, true},
        {"DCM_COLUMNS", ":dcm_columns", object.columns, true},
        {"BITS_ALLOCATED", ":bits_allocated", object.bitsAllocated, true},
        {"NUMBER_OF_FRAMES", ":number_of_frames", object.numberOfFrames, true},
    };
}

// Puts the conditions into the insert itself: if one does not hold, the SELECT gives no row and
// nothing is inserted, without an SQL error. A series without a status row counts as neither
// uploaded nor compressed, since COALESCE turns the missing values into 0.
QString insertIntoIndexedSeriesSql(const std::vector<NewRowValue>& values, bool castIntegers)
{
    // The series' row id comes from the joined row and is not bound, so the caller need not know
    // it.
    QStringList columns{QStringLiteral("SERIES_ID")};
    QStringList selected{QStringLiteral("ser.ID")};
    for (const NewRowValue& value : values) {
        columns << QLatin1String(value.column);
        const QString placeholder = QLatin1String(value.placeholder);
        // With casts on, DCM_ROWS is selected as CAST(:dcm_rows AS INTEGER), while SOP_CLASS_UID
        // stays plain :sop_class_uid.
        selected << (value.integer && castIntegers ? QStringLiteral("CAST(%1 AS INTEGER)").arg(placeholder)
                                                   : placeholder);
    }
    // The path facts compare as texts, an absent value as empty.
    return QStringLiteral(
               "INSERT INTO DICOM_OBJECTS (%1) SELECT %2 "
               "FROM DICOM_SERIES ser "
               "JOIN DICOM_STUDIES stud ON stud.ID = ser.STUDY_ID "
               "LEFT JOIN SERIES_STATUSES st ON st.SERIES_ID = ser.ID "
               "WHERE ser.SERIES_UID = :series_uid AND stud.STUDY_UID = :study_uid "
               "AND COALESCE(stud.STUDY_DATE, '') = :study_date AND COALESCE(stud.PID, '') = :patient_id "
               "AND COALESCE(ser.SERIES_MODALITY, '') = :modality "
               "AND COALESCE(st.UPLOADED, 0) = 0 AND COALESCE(st.COMPRESSED, 0) = 0 "
               "AND NOT EXISTS (SELECT 1 FROM DICOM_OBJECTS known WHERE known.SOP_INSTANCE_UID = :known_uid)")
        .arg(columns.join(QStringLiteral(", ")), selected.join(QStringLiteral(", ")));
}

// Bound as a text even when empty: a null text would bind NULL, which equals nothing.
QVariant comparedText(const QString& text)
{
    // For a study without a patient id, the SQL side gives '' for a NULL PID. Binding '' makes the
    // two equal; binding NULL would make the comparison NULL, and the object would not be
    // inserted.
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

}  // namespace

// True when the row was inserted, false when a condition of the statement did not hold, and a
// failure when the object is incomplete or the statement failed. False is therefore a normal
// answer: the series may not be indexed yet, or the object may be known already.
DbResult<bool> StoreIndexDAO::insertIntoIndexedSeries(SqlConnection& connection, const DicomObject& object)
{
    const QString attempted = QStringLiteral("inserting an object of an indexed series");
    const Series* series = object.series.get();
    const Study* study = series ? series->study.get() : nullptr;
    if (!study || object.sopInstanceUid.isEmpty())
        return DbError(QSqlError(QString(), QStringLiteral("the object has no study, series or SOP Instance UID"),
                                 QSqlError::StatementError),
                       attempted);
    const std::vector<NewRowValue> values = newRowValues(object);
    const bool mySql = DatabaseSettings::instance()->isMySql();
    // Each text is built once, from the first object to get here. That is sound because only the
    // column names, placeholders and integer flags go into it, never the values.
    static const QString postgresSql = insertIntoIndexedSeriesSql(values, true);
    static const QString mySqlSql = insertIntoIndexedSeriesSql(values, false);
    // These values serve the WHERE clause. The SOP Instance UID is bound here as :known_uid for
    // the duplicate check and below as :sop_instance_uid for the new row.
    QHash<QString, QVariant> binds{
        {QStringLiteral(":series_uid"), series->seriesInstanceUid},
        {QStringLiteral(":study_uid"), study->studyInstanceUid},
        {QStringLiteral(":study_date"), comparedText(study->studyDate)},
        {QStringLiteral(":patient_id"), comparedText(study->patientId)},
        {QStringLiteral(":modality"), comparedText(series->modality)},
        {QStringLiteral(":known_uid"), object.sopInstanceUid},
    };
    for (const NewRowValue& value : values)
        binds.insert(QLatin1String(value.placeholder), value.value);
    const DbResult<QSqlQuery*> inserted
        = SqlStatement::runKept(connection, mySql ? mySqlSql : postgresSql, SqlStatement::named(binds), attempted);
    if (!inserted)
        return inserted.passOn<bool>();
    // The count is 1 when the SELECT found the series and 0 when a condition ruled it out.
    return (*inserted)->numRowsAffected() == 1;
}

// The three UIDs are matched independently, so a series can be found although the study UID is
// unknown. Finding none of them is a success with all parts unset, not a failure.
DbResult<IndexedObjectRows> StoreIndexDAO::selectRows(SqlConnection& connection, const QString& studyUid,
                                                      const QString& seriesUid, const QString& sopInstanceUid)
{
    const DbResult<QSqlQuery*> selected
        = SqlStatement::runKept(connection, selectRowsSql(),
                                SqlStatement::named({{QStringLiteral(":study_uid"), studyUid},
                                                     {QStringLiteral(":series_uid"), seriesUid},
                                                     {QStringLiteral(":sop_instance_uid"), sopInstanceUid}}),
                                QStringLiteral("selecting the rows of an object"));
    if (!selected)
        return selected.passOn<IndexedObjectRows>();
    QSqlQuery& query = **selected;
    IndexedObjectRows rows;
    if (!query.next())
        return rows;
    const SqlColumns row(query);
    // Every part reads the same row, and each is filled only if its own record is there. For a new
    // object of an indexed series, study and series are set and object stays unset.
    const StudyRows study(row);
    if (study.hasRecord())
        rows.study = study.read();
    const SeriesRows series(row);
    if (series.hasRecord()) {
        rows.series = series.read();
        // The UID is the one the join matched on, so it is taken from the argument; the object's
        // UID below is handled the same way.
        rows.series->seriesInstanceUid = seriesUid;
    }
    const ObjectRows object(row, NumberForm::AsInteger);
    if (object.hasRecord()) {
        rows.object = object.read();
        rows.object->sopInstanceUid = sopInstanceUid;
    }
    return rows;
}
