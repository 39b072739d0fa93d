/*
 * Stores, changes, finds and selects series rows and the status row that goes with each series.
 * Inserting writes both rows in one transaction, or finds the row that is already there. The
 * condition searches build a statement around a WHERE clause and share one routine that binds,
 * runs and reads it; some count the joined objects, others take the count from SERIES_SUMMARIES.
 * The maintenance selections work on SERIES_STATUSES and return row ids, and the status updates
 * and resets change the codes those selections test.
 */
#include "db/SeriesDAO.h"

#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SeriesRows.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlInsertOrFind.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"
#include "db/StudyRows.h"
#include "dicom/records/DicomDateTime.h"

#include <QSqlQuery>

#include <optional>

namespace {

using SeriesValues = QHash<QString, QVariant>;

// The named values of the series insert and update.
SeriesValues seriesValues(const Series& series)
{
    // One set of values serves both statements, so a new column needs its placeholder here and in
    // both SQL texts. Dates and times are kept twice, as received and in canonical form, and the
    // canonical one is NULL when the conversion gives an empty text.
    return {
        {QStringLiteral(":study_id"), series.study ? series.study->id : -1},  // -1: no such study row
        {QStringLiteral(":uid"), series.seriesInstanceUid},
        {QStringLiteral(":description"), series.seriesDescription},
        {QStringLiteral(":date"), series.seriesDate},
        {QStringLiteral(":time"), series.seriesTime},
        {QStringLiteral(":canonical_date"), DAOUtils::nullWhenEmpty(DicomDateTime::canonicalDate(series.seriesDate))},
        {QStringLiteral(":canonical_time"), DAOUtils::nullWhenEmpty(DicomDateTime::canonicalTime(series.seriesTime))},
        {QStringLiteral(":number"), series.seriesNumber.toInt()},  // 0 when not a number
        {QStringLiteral(":modality"), series.modality},
        {QStringLiteral(":pps_start_date"), series.ppsStartDate},
        {QStringLiteral(":pps_start_time"), series.ppsStartTime},
        {QStringLiteral(":sps_id"), series.scheduledProcedureStepId},
        {QStringLiteral(":rp_id"), series.requestedProcedureId},
        {QStringLiteral(":bodypart"), series.bodyPartExamined},
    };
}

// The failure of a write of a series that has no UID: no statement runs for it.
DbError seriesWithoutUid(const QString& attempted)
{
    return DbError(
        QSqlError(QString(), QStringLiteral("the series has no Series Instance UID"), QSqlError::StatementError),
        attempted);
}

// The series row, then its status row, in a transaction (the caller's when it has one); the new
// series row's id.
DbResult<int> insertSeriesRows(SqlConnection& connection, const Series& series)
{
    // Each return before the commit leaves the transaction uncommitted, so a series row is not
    // kept by this function without its status row. The maintenance selections read the status
    // table and would not see such a series.
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return transaction.begun().passOn<int>();
    // Both kept prepared: every new series of the store runs them.
    const QString attempted = QStringLiteral("inserting a series");
    const DbResult<QSqlQuery*> inserted = SqlStatement::runKept(
        connection,
        QStringLiteral(
            "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_DESCRIPTION, SERIES_DATE, SERIES_TIME, "
            "SERIES_NUMBER, SERIES_MODALITY, PERFORMED_PROCEDURE_STEP_START_DATE, PERFORMED_PROCEDURE_STEP_START_TIME, "
            "SCHEDULED_PROCEDURE_STEP_ID, REQUESTED_PROCEDURE_ID, BODY_PART, SERIES_DATE_CANONICAL, "
            "SERIES_TIME_CANONICAL)VALUES (:study_id, :uid, :description, :date, :time, :number, :modality,"
            ":pps_start_date, :pps_start_time, :sps_id, :rp_id, :bodypart, :canonical_date, :canonical_time)"),
        SqlStatement::named(seriesValues(series)), attempted);
    if (!inserted)
        return inserted.passOn<int>();
    // The id is taken from the insert's own query before the next statement runs, since the status
    // row refers to it.
    const DbResult<qint64> id = SqlStatement::insertedId(**inserted, attempted);
    if (!id)
        return id.passOn<int>();
    // Only the id and the version are written; the upload and compression codes and the import
    // date are left to the defaults of the table.
    const DbResult<QSqlQuery*> status = SqlStatement::runKept(
        connection, QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) VALUES (:id, :version)"),
        SqlStatement::named({{QStringLiteral(":id"), *id}, {QStringLiteral(":version"), seriesIndexVersion}}),
        QStringLiteral("inserting the status row of a series"));
    if (!status)
        return status.passOn<int>();
    const DbStatus committed = transaction.commit();
    if (!committed)
        return committed.passOn<int>();
    return int(*id);
}

// The row id and stored modality of the series another association inserted first. A locking read
// on MySQL sees the row committed by another transaction after this one began. Kept prepared, as
// the store runs it.
DbResult<int> storedSeriesId(SqlConnection& connection, Series& series)
{
    const QString lock = DatabaseSettings::instance()->isMySql() ? QStringLiteral(" LOCK IN SHARE MODE") : QString();
    const DbResult<QSqlQuery*> selected = SqlStatement::runKept(
        connection,
        QStringLiteral("SELECT ID, SERIES_MODALITY FROM DICOM_SERIES WHERE SERIES_UID = :series_uid") + lock,
        SqlStatement::named({{QStringLiteral(":series_uid"), series.seriesInstanceUid}}),
        QStringLiteral("selecting the id of a series"));
    if (!selected)
        return selected.passOn<int>();
    QSqlQuery& query = **selected;
    if (!query.next())
        return DbResult<int>::notFound();
    const SqlColumns row(query);
    // The stored modality is written into the caller's series, and only once a row has been found,
    // so a caller goes on with the value the database holds and not with the one it received.
    series.modality = row.text("SERIES_MODALITY");
    return row.number("ID");
}

// The object aggregates of a series, in the configured dialect (only "QPSQL" takes the PostgreSQL
// forms). Both list the distinct UIDs in ascending order.
struct ObjectAggregates {
    QString frames;
    QString sopClasses;
    QString transferSyntaxes;
};

// Each text carries the result name from SeriesRows, so that the reader can find the column.
// Objects of one series with the SOP classes B, A and B give "A,B", while their frame numbers are
// all added up. The PostgreSQL form casts the frame number to an integer before the sum; the other
// form needs GROUP_CONCAT and its SEPARATOR clause, as MySQL has them.
ObjectAggregates objectAggregates()
{
    const QLatin1String frames(SeriesRows::framesName);
    const QLatin1String sopClasses(SeriesRows::sopClassesName);
    const QLatin1String transferSyntaxes(SeriesRows::transferSyntaxesName);
    if (DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL")) {
        return {
            QStringLiteral("SUM(CAST(d_ob.NUMBER_OF_FRAMES AS INT)) as %1").arg(frames),
            QStringLiteral("STRING_AGG(DISTINCT d_ob.SOP_CLASS_UID, ',' ORDER BY d_ob.SOP_CLASS_UID) %1")
                .arg(sopClasses),
            QStringLiteral("STRING_AGG(DISTINCT d_ob.TRANSFER_SYNTAX_UID, ',' ORDER BY d_ob.TRANSFER_SYNTAX_UID) %1")
                .arg(transferSyntaxes)};
    }
    return {QStringLiteral("SUM(d_ob.NUMBER_OF_FRAMES) AS %1").arg(frames),
            QStringLiteral("GROUP_CONCAT(DISTINCT d_ob.SOP_CLASS_UID ORDER BY d_ob.SOP_CLASS_UID ASC SEPARATOR ',') %1")
                .arg(sopClasses),
            QStringLiteral("GROUP_CONCAT(DISTINCT d_ob.TRANSFER_SYNTAX_UID ORDER BY d_ob.TRANSFER_SYNTAX_UID ASC "
                           "SEPARATOR ',') %1")
                .arg(transferSyntaxes)};
}

// Every series column of the series table under `alias`, with the object count of the joined
// objects.
QString seriesColumns(const QString& alias)
{
    // COUNT(*) counts joined rows, so the number is right only where the objects are joined one
    // row each and the rows are grouped by series. Another join that yields several rows per
    // object would inflate it.
    return SeriesRows::selectList(alias) + QStringLiteral(", COUNT(*) AS ")
        + QLatin1String(SeriesRows::objectsCountName);
}

// Every series column depends on the row id, so the series are grouped by it (and by what other
// tables add): see the studies' grouping in StudyDAO.
QString seriesGroup(const QString& alias)
{
    // PostgreSQL accepts a selected column outside the grouping only when it depends on a grouped
    // primary key. Callers therefore append the study and status columns they select besides the
    // series.
    return QStringLiteral(" GROUP BY %1.ID").arg(alias);
}

// The status codes of the status row joined as "ss".
QString statusColumns()
{
    return QStringLiteral("ss.UPLOADED AS %1, ss.COMPRESSED AS %2")
        .arg(QLatin1String(SeriesRows::uploadedName), QLatin1String(SeriesRows::compressedName));
}

// Every series column of the series table under `alias`, with the object count of its summary row
// "ssum".
QString summarizedSeriesColumns(const QString& alias)
{
    return SeriesRows::selectList(alias) + QStringLiteral(", ssum.NUMBER_OF_OBJECTS AS ")
        + QLatin1String(SeriesRows::objectsCountName);
}

// The series ("d_ser") with their study ("stud") and summary, for statements that need no object
// aggregates: the object rows are joined only for object keys, grouped so that each series comes
// once. A series is found once it has an object, as when its objects were joined to count them.
struct SummarizedSeries {
    QString from;
    QString group;
};

SummarizedSeries summarizedSeries(const AttributeMap& conditions)
{
    // The count comes ready from the summary row, so a search without object keys reads no object
    // rows. The test for more than zero objects keeps out an empty series, which an inner join
    // with the objects would also drop.
    const QString from = QStringLiteral(
        " FROM DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES stud ON stud.ID = d_ser.STUDY_ID INNER JOIN "
        "SERIES_SUMMARIES ssum ON ssum.SERIES_ID = d_ser.ID AND ssum.NUMBER_OF_OBJECTS > 0 ");
    if (!AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Object))
        return {from, QString()};
    // With an object key the join yields one row per matching object: a series with 40 matching
    // objects would come 40 times without the grouping. The grouping names a key of each of the
    // three tables whose columns may be selected. The object count still comes from the summary,
    // so it covers the whole series and not just the matching objects.
    return {from + QStringLiteral("INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID "),
            QStringLiteral(" GROUP BY d_ser.ID, stud.ID, ssum.SERIES_ID")};
}

// Series number, then row id: the row id makes the order total, so that pages neither overlap nor
// skip a series.
const QString seriesOrder = QStringLiteral(" ORDER BY d_ser.SERIES_NUMBER, d_ser.ID");

// The readers of one select's rows: the series with its study known by its row id, and the study
// columns the select adds.
struct SeriesReader {
    explicit SeriesReader(const SqlColumns& row) : series(row), study(row) { }

    // The study columns are added only when the series row came with a study, because they are
    // written into that study object and there is nowhere else to put them.
    std::unique_ptr<Series> read() const
    {
        std::unique_ptr<Series> record = series.read();
        if (record->study)
            study.readInto(*record->study);
        return record;
    }

    SeriesRows series;
    StudyRows study;
};

// One of the condition searches: `statement` has the WHERE text as %1; paged statements end in
// "LIMIT ? OFFSET ?".
DbResult<RecordList<Series>> searchSeries(SqlConnection& connection, const QString& statement,
                                          const AttributeMap& conditions, const QString& studyAlias, bool fuzzy,
                                          std::optional<std::pair<uint, uint>> page)
{
    // The clause builder fills this list with the values for the placeholders it writes, so it
    // must run before the values are copied below.
    QStringList binds;
    // Every column qualified: the joined tables share column names (ID, STUDY_ID).
    const QString where
        = buildLevelWhereClause(conditions, binds, fuzzy, studyAlias, QStringLiteral("d_ser"), QStringLiteral("d_ob"));
    // Values are bound by position, so their order must follow the statement: first those of the
    // WHERE text, then limit, then offset. Two condition values with a page of 50 from row 100
    // give four values, the last two being 50 and 100. A statement ending in "LIMIT ? OFFSET ?"
    // therefore needs a page, and one without it must not get one.
    QVector<QVariant> values(binds.cbegin(), binds.cend());
    if (page)
        values << page->first << page->second;
    const QString attempted = QStringLiteral("selecting series");
    const DbResult<QSqlQuery*> selected
        = SqlStatement::run(connection, statement.arg(where), SqlStatement::positional(std::move(values)), attempted);
    if (!selected)
        return selected.passOn<RecordList<Series>>();
    RecordList<Series> series;
    // The reader needs a row's columns to be built, so it is made at the first row and used again
    // for the following ones. A result without rows never builds it and returns an empty list.
    std::optional<SeriesReader> reader;
    const DbStatus read = SqlStatement::readRows(
        connection, **selected,
        [&](const SqlColumns& row) {
            if (!reader)
                reader.emplace(row);
            series.push_back(reader->read());
        },
        attempted);
    if (!read)
        return read.passOn<RecordList<Series>>();
    return series;
}

// The most series one re-indexing batch takes.
constexpr int deprecatedLimit = 250;

bool mySqlDates()
{
    // Only this exact name takes the MySQL date forms; every other driver the PostgreSQL ones.
    return DatabaseSettings::instance()->driverName() == QLatin1String("QMYSQL");
}

// "IMPORT_DATE is before now minus the bound days", in the configured dialect.
QString daysAgo(const char* placeholder)
{
    // The text is only the moment in the past; the callers add the comparison. For ":store_days"
    // MySQL gets "DATE_SUB(SYSDATE(), INTERVAL :store_days DAY)", while PostgreSQL joins the bound
    // number with ' DAY', 30 becoming '30 DAY', and casts that to an interval. Both take the time
    // from the database server and not from this machine.
    return mySqlDates() ? QStringLiteral("DATE_SUB(SYSDATE(), INTERVAL %1 DAY)").arg(QLatin1String(placeholder))
                        : QStringLiteral("NOW() - (%1 || ' DAY')::INTERVAL").arg(QLatin1String(placeholder));
}

QString storeDaysCondition()
{
    return QStringLiteral("IMPORT_DATE < %1 ").arg(daysAgo(":store_days"));
}

// With 30 store days and 7 uncompressed days the bounded form takes imports from 30 to 7 days ago,
// leaving older ones to searchForRemove(). BETWEEN needs the earlier moment first, so store days
// come first; if they are fewer than the uncompressed days, the range is empty and nothing is
// selected. Unbounded, everything imported more than 7 days ago qualifies.
QString compressionWindowCondition(bool bounded)
{
    if (!bounded)
        return QStringLiteral("IMPORT_DATE < %1 ").arg(daysAgo(":uncompressed_days"));
    return QStringLiteral("IMPORT_DATE BETWEEN %1 AND %2 ").arg(daysAgo(":store_days"), daysAgo(":uncompressed_days"));
}

// One selection of the maintenance tasks: the SERIES_ID of every row, or the failure when the rows
// cannot all be read.
DbResult<QVector<int>> selectSeriesIds(SqlConnection& connection, const QString& sql, const SeriesValues& values,
                                       const QString& attempted)
{
    // The statement must name its result column SERIES_ID, as the rows are read by that name. No
    // matching row gives an empty list, not a failure.
    const DbResult<QSqlQuery*> selected = SqlStatement::run(connection, sql, SqlStatement::named(values), attempted);
    if (!selected)
        return selected.passOn<QVector<int>>();
    QVector<int> ids;
    const DbStatus read = SqlStatement::readRows(
        connection, **selected, [&ids](const SqlColumns& row) { ids.append(row.number("SERIES_ID")); }, attempted);
    if (!read)
        return read.passOn<QVector<int>>();
    return ids;
}

// One status code written by series row id.
DbStatus updateStatusColumn(SqlConnection& connection, const QString& sql, int seriesId, const char* placeholder,
                            const QVariant& value, const QString& attempted)
{
    // The statement comes whole from the caller and must contain both the given placeholder and
    // :series_id.
    return SqlStatement::execute(
        connection, sql,
        SqlStatement::named({{QLatin1String(placeholder), value}, {QStringLiteral(":series_id"), seriesId}}),
        attempted);
}

// Every code of a status column back to 0; the column comes from the callers' constants.
DbStatus resetColumn(SqlConnection& connection, const QString& column, const char* placeholder)
{
    // For the upload column this becomes "SET UPLOADED = :new_value WHERE UPLOADED <> :uploaded"
    // with 0 bound to both. Rows already at 0 are left alone, which spares needless writes on a
    // large table. The column name is inserted as text because SQL cannot bind a name.
    return SqlStatement::execute(
        connection,
        QStringLiteral("UPDATE SERIES_STATUSES SET %1 = :new_value WHERE %1 <> %2")
            .arg(column, QLatin1String(placeholder)),
        SqlStatement::named({{QStringLiteral(":new_value"), 0}, {QLatin1String(placeholder), 0}}),
        QStringLiteral("resetting the %1 status of every series").arg(column));
}

// A summary statement: each row's code and count.
DbResult<QMap<int, int>> readSummary(SqlConnection& connection, const QString& sql, const SeriesValues& values,
                                     const QString& attempted)
{
    const DbResult<QSqlQuery*> selected = SqlStatement::run(connection, sql, SqlStatement::named(values), attempted);
    if (!selected)
        return selected.passOn<QMap<int, int>>();
    QMap<int, int> counted;
    // Columns are read by position, so the statement must select the code first and the count
    // second. It must also return each code once, since a second row with the same code would
    // replace the first count.
    const DbStatus read = SqlStatement::readRows(
        connection, **selected,
        [&counted](const SqlColumns& row) { counted.insert(row.at(0).toInt(), row.at(1).toInt()); }, attempted);
    if (!read)
        return read.passOn<QMap<int, int>>();
    return counted;
}

}  // namespace

DbResult<bool> SeriesDAO::insert(SqlConnection& connection, Series& series)
{
    if (series.seriesInstanceUid.isEmpty())
        return seriesWithoutUid(QStringLiteral("inserting a series"));
    // A series that is already stored keeps its modality.
    const DbResult<SqlInsertOrFind::Row> row = SqlInsertOrFind::run(
        connection, [&] { return insertSeriesRows(connection, series); },
        [&] {
            // The received modality is dropped before the lookup, so it cannot remain beside a
            // stored row: either the lookup replaces it or it stays empty.
            series.modality.clear();
            return storedSeriesId(connection, series);
        });
    if (!row)
        return row.passOn<bool>();
    // The id is set whether the row is new or was found, so the caller can attach objects to it
    // either way. The returned flag tells the two apart, true meaning a new row.
    series.id = row->id;
    return row->inserted;
}

// A plain read, without the locking clause that storedSeriesId() adds on MySQL.
DbResult<int> SeriesDAO::findIdByUid(SqlConnection& connection, const QString& seriesUid)
{
    return SqlStatement::selectInt(connection, QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = :uid"),
                                   SqlStatement::named({{QStringLiteral(":uid"), seriesUid}}),
                                   QStringLiteral("selecting the id of a series"));
}

DbStatus SeriesDAO::update(SqlConnection& connection, const Series& series)
{
    if (series.seriesInstanceUid.isEmpty())
        return seriesWithoutUid(QStringLiteral("updating a series"));
    SeriesValues values = seriesValues(series);
    // The update has no :study_id placeholder, so a series is not moved to another study here,
    // whatever study the object carries. The row is found by the id, which means that the UID
    // itself can be changed.
    values.remove(QStringLiteral(":study_id"));
    values.insert(QStringLiteral(":id"), series.id);
    return SqlStatement::execute(
        connection,
        QStringLiteral("UPDATE DICOM_SERIES SET   SERIES_UID = :uid,   SERIES_DESCRIPTION = :description,   "
                       "SERIES_DATE = :date,   SERIES_TIME = :time,   SERIES_NUMBER = :number,   SERIES_MODALITY = "
                       ":modality,   PERFORMED_PROCEDURE_STEP_START_DATE = :pps_start_date,   "
                       "PERFORMED_PROCEDURE_STEP_START_TIME = :pps_start_time,   SCHEDULED_PROCEDURE_STEP_ID = "
                       ":sps_id,   REQUESTED_PROCEDURE_ID = :rp_id,   BODY_PART = :bodypart,   SERIES_DATE_CANONICAL = "
                       ":canonical_date,   SERIES_TIME_CANONICAL = :canonical_time WHERE ID = :id"),
        SqlStatement::named(values), QStringLiteral("updating a series"));
}

// The statement names the series table alone; what happens to rows of other tables that refer to
// the series is decided by the foreign keys of the schema.
DbStatus SeriesDAO::removeByUid(SqlConnection& connection, const QString& seriesUid)
{
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM DICOM_SERIES WHERE SERIES_UID = :series_uid"),
                                 SqlStatement::named({{QStringLiteral(":series_uid"), seriesUid}}),
                                 QStringLiteral("removing a series"));
}

DbStatus SeriesDAO::removeById(SqlConnection& connection, int seriesId)
{
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM DICOM_SERIES WHERE ID = :series_id"),
                                 SqlStatement::named({{QStringLiteral(":series_id"), seriesId}}),
                                 QStringLiteral("removing a series"));
}

DbResult<int> SeriesDAO::countByStudyId(SqlConnection& connection, int studyId)
{
    const DbResult<int> count = SqlStatement::selectInt(
        connection, QStringLiteral("SELECT COUNT(*) AS SERIES_COUNT FROM DICOM_SERIES WHERE STUDY_ID = :study_id"),
        SqlStatement::named({{QStringLiteral(":study_id"), studyId}}),
        QStringLiteral("counting the series of a study"));
    // A count always has its row.
    return count.isNotFound() ? DbResult<int>(0) : count;
}

DbResult<int> SeriesDAO::selectParentStudyId(SqlConnection& connection, int seriesId)
{
    return SqlStatement::selectInt(connection,
                                   QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE ID = :series_id"),
                                   SqlStatement::named({{QStringLiteral(":series_id"), seriesId}}),
                                   QStringLiteral("selecting the study of a series"));
}

// Both codes go back to 0 together, since a series that has gained objects is no longer fully
// uploaded or compressed. The condition on the codes avoids a write when both are 0 already, which
// is common while a new series is still being received.
DbStatus SeriesDAO::resetFlags(SqlConnection& connection, int seriesId)
{
    // Kept prepared: the store runs it for every grown series.
    const DbResult<QSqlQuery*> reset = SqlStatement::runKept(
        connection,
        QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 0, COMPRESSED = 0 WHERE SERIES_ID = :series_id AND "
                       "(UPLOADED <> 0 OR COMPRESSED <> 0)"),
        SqlStatement::named({{QStringLiteral(":series_id"), seriesId}}),
        QStringLiteral("resetting the status codes of a series"));
    return reset ? DbStatus() : reset.passOn<void>();
}

DbResult<std::unique_ptr<Series>> SeriesDAO::selectByUid(SqlConnection& connection, const QString& seriesUid)
{
    // The four pieces are inserted by one call of arg(), which replaces all the markers in one
    // pass and acts on the middle literal only, as the call binds before the plus signs. The
    // status codes are plain columns of a joined table, so they have to be in the grouping too.
    const ObjectAggregates aggregates = objectAggregates();
    const QString sql = QStringLiteral("SELECT ") + seriesColumns(QStringLiteral("ser"))
        + QStringLiteral(", %1, %2, %3, %4 FROM DICOM_SERIES ser INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = "
                         "ser.ID INNER JOIN SERIES_STATUSES ss ON ss.SERIES_ID = ser.ID WHERE ser.SERIES_UID = "
                         ":series_uid")
              .arg(statusColumns(), aggregates.frames, aggregates.sopClasses, aggregates.transferSyntaxes)
        + seriesGroup(QStringLiteral("ser")) + QStringLiteral(", ss.UPLOADED, ss.COMPRESSED");
    const DbResult<QSqlQuery*> selected
        = SqlStatement::run(connection, sql, SqlStatement::named({{QStringLiteral(":series_uid"), seriesUid}}),
                            QStringLiteral("selecting a series"));
    if (!selected)
        return selected.passOn<std::unique_ptr<Series>>();
    QSqlQuery& query = **selected;
    // The inner joins make a series without any object, or without a status row, come out as not
    // found, even though findIdByUid() would return its id.
    if (!query.next())
        return DbResult<std::unique_ptr<Series>>::notFound();
    return SeriesReader(SqlColumns(query)).read();
}

// The fullest of the searches: status codes, frames and the UID lists come with each series, at
// the price of joining every object. An object condition filters rows before they are grouped, so
// the count, the frames and the lists then cover the matching objects only. There is no page, so
// all matches are returned.
DbResult<RecordList<Series>> SeriesDAO::search(SqlConnection& connection, const AttributeMap& conditions)
{
    const ObjectAggregates aggregates = objectAggregates();
    const QString statement = QStringLiteral("SELECT ") + seriesColumns(QStringLiteral("d_ser")) + QStringLiteral(", ")
        + StudyRows::selectList(QStringLiteral("stud"), {AttributeKey::StudyInstanceUid}, false) + QStringLiteral(", ")
        + statusColumns() + QStringLiteral(", ") + aggregates.frames + QStringLiteral(", ") + aggregates.sopClasses
        + QStringLiteral(", ") + aggregates.transferSyntaxes
        + QStringLiteral(" FROM DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES stud ON stud.ID = d_ser.STUDY_ID INNER "
                         "JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID INNER JOIN SERIES_STATUSES ss ON "
                         "ss.SERIES_ID = d_ser.ID %1")
        + seriesGroup(QStringLiteral("d_ser")) + QStringLiteral(", stud.STUDY_UID, ss.UPLOADED, ss.COMPRESSED")
        + seriesOrder;
    return searchSeries(connection, statement, conditions, QStringLiteral("stud"), false, std::nullopt);
}

// No study columns are selected; the study is joined so that study conditions can be applied,
// under the alias "d_stud", which must be the one given to the search. Status codes and frames are
// left out, but both UID lists are present. Limit and offset count series and not objects, because
// they act after the grouping.
DbResult<RecordList<Series>> SeriesDAO::selectPageInStudy(SqlConnection& connection, const AttributeMap& conditions,
                                                          bool fuzzy, uint limit, uint offset)
{
    const ObjectAggregates aggregates = objectAggregates();
    const QString statement = QStringLiteral("SELECT ") + seriesColumns(QStringLiteral("d_ser")) + QStringLiteral(", ")
        + aggregates.sopClasses + QStringLiteral(", ") + aggregates.transferSyntaxes
        + QStringLiteral(" FROM DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES d_stud ON d_stud.ID = d_ser.STUDY_ID "
                         "INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID %1")
        + seriesGroup(QStringLiteral("d_ser")) + seriesOrder + QStringLiteral(" LIMIT ? OFFSET ?");
    return searchSeries(connection, statement, conditions, QStringLiteral("d_stud"), fuzzy,
                        std::make_pair(limit, offset));
}

// Takes the same conditions as search() but returns neither status codes nor UID lists, so the
// summary row can stand in for the objects. With an object condition the number of objects is
// still that of the whole series, where search() would count the matching ones.
DbResult<RecordList<Series>> SeriesDAO::find(SqlConnection& connection, const AttributeMap& conditions)
{
    const SummarizedSeries rows = summarizedSeries(conditions);
    const QString statement = QStringLiteral("SELECT ") + summarizedSeriesColumns(QStringLiteral("d_ser"))
        + QStringLiteral(", ") + StudyRows::selectList(QStringLiteral("stud"), {AttributeKey::StudyInstanceUid}, false)
        + rows.from + QStringLiteral("%1") + rows.group + seriesOrder;
    return searchSeries(connection, statement, conditions, QStringLiteral("stud"), false, std::nullopt);
}

// Works like find(), but selects the full set of study columns, allows fuzzy matching and returns
// one page.
DbResult<RecordList<Series>> SeriesDAO::selectPageWithStudy(SqlConnection& connection, const AttributeMap& conditions,
                                                            bool fuzzy, uint limit, uint offset)
{
    const SummarizedSeries rows = summarizedSeries(conditions);
    const QString statement = QStringLiteral("SELECT ") + StudyRows::selectList(QStringLiteral("stud"))
        + QStringLiteral(", ") + summarizedSeriesColumns(QStringLiteral("d_ser")) + rows.from + QStringLiteral("%1")
        + rows.group + seriesOrder + QStringLiteral(" LIMIT ? OFFSET ?");
    return searchSeries(connection, statement, conditions, QStringLiteral("stud"), fuzzy,
                        std::make_pair(limit, offset));
}

// A transient network failure stays eligible and is picked again without any reset, unlike the
// other failures. The order by id takes the lowest ids first, so when more series wait than the
// limit allows, those with higher ids have to wait for a later call.
DbResult<QVector<int>> SeriesDAO::searchForUpload(SqlConnection& connection, const SeriesSelectionSettings& settings)
{
    return selectSeriesIds(
        connection,
        QStringLiteral("SELECT SERIES_ID FROM SERIES_STATUSES WHERE UPLOADED IN (:unknown, :failed_transient_network) "
                       "ORDER BY SERIES_ID LIMIT :limit"),
        {{QStringLiteral(":unknown"), int(SeriesUploadStatus::Unknown)},
         {QStringLiteral(":failed_transient_network"), int(SeriesUploadStatus::FailedTransientNetwork)},
         {QStringLiteral(":limit"), settings.uploadLimit}},
        QStringLiteral("selecting series for upload"));
}

DbResult<QVector<int>> SeriesDAO::searchForRemove(SqlConnection& connection, const SeriesSelectionSettings& settings)
{
    // Zero or a negative number of days means that nothing is removed by age. Without this return,
    // 0 would match every series imported before the present moment.
    if (settings.storeDays < 1)
        return QVector<int>();
    SeriesValues values{{QStringLiteral(":store_days"), settings.storeDays},
                        {QStringLiteral(":limit"), settings.removeLimit}};
    // The value is added under the same condition as the clause that uses it, so that the
    // placeholders in the text and the values bound to it agree. With the regional archive
    // enabled, only series marked as uploaded may be removed.
    if (settings.regionalArchiveEnabled)
        values.insert(QStringLiteral(":uploaded"), int(SeriesUploadStatus::Uploaded));
    const QString sql
        = QStringLiteral("SELECT SERIES_ID FROM SERIES_STATUSES WHERE %1 %2 LIMIT :limit")
              .arg(settings.regionalArchiveEnabled ? QStringLiteral("UPLOADED = :uploaded AND ") : QString(),
                   storeDaysCondition());
    return selectSeriesIds(connection, sql, values, QStringLiteral("selecting series for removal"));
}

DbResult<QVector<int>> SeriesDAO::searchForRemoveByStorage(SqlConnection& connection, int storageDeviceId,
                                                           const SeriesSelectionSettings& settings)
{
    // Series not yet uploaded are spared only if the archive is enabled and the settings do not
    // allow their removal. The age of the series plays no part here, unlike in searchForRemove().
    const bool uploadedOnly = settings.regionalArchiveEnabled && !settings.removeNotUploaded;
    SeriesValues values{{QStringLiteral(":storage_device_id"), storageDeviceId},
                        {QStringLiteral(":limit"), settings.removeByStorageLimit}};
    if (uploadedOnly)
        values.insert(QStringLiteral(":uploaded"), int(SeriesUploadStatus::Uploaded));
    // One object on the device is enough to select a series, even if its other objects lie
    // elsewhere. The join gives a row for each such object, and the grouping brings each id down
    // to one, so that the limit counts series.
    const QString sql
        = QStringLiteral(
              "SELECT d_ser.SERIES_ID AS SERIES_ID FROM SERIES_STATUSES d_ser INNER JOIN DICOM_OBJECTS d_obj "
              "ON d_obj.SERIES_ID = d_ser.SERIES_ID WHERE d_obj.STORAGE_DEVICE_ID = :storage_device_id %1 "
              "GROUP BY d_ser.SERIES_ID LIMIT :limit")
              .arg(uploadedOnly ? QStringLiteral("AND UPLOADED = :uploaded") : QString());
    return selectSeriesIds(connection, sql, values, QStringLiteral("selecting series for removal by storage"));
}

DbResult<QVector<int>> SeriesDAO::searchForCompression(SqlConnection& connection,
                                                       const SeriesSelectionSettings& settings)
{
    // From one store day on, the window gets an older end as well, and :store_days must then be
    // bound; below that the text has no such placeholder.
    const bool bounded = settings.storeDays >= 1;
    SeriesValues values{{QStringLiteral(":compressed"), int(SeriesCompressionStatus::NotCompressed)},
                        {QStringLiteral(":uncompressed_days"), settings.compressAfter},
                        {QStringLiteral(":limit"), settings.compressionLimit}};
    if (settings.regionalArchiveEnabled)
        values.insert(QStringLiteral(":uploaded"), int(SeriesUploadStatus::Uploaded));
    if (bounded)
        values.insert(QStringLiteral(":store_days"), settings.storeDays);
    const QString sql
        = QStringLiteral("SELECT SERIES_ID FROM SERIES_STATUSES WHERE %1 COMPRESSED = :compressed AND %2 "
                         "LIMIT :limit")
              .arg(settings.regionalArchiveEnabled ? QStringLiteral("UPLOADED = :uploaded AND ") : QString(),
                   compressionWindowCondition(bounded));
    return selectSeriesIds(connection, sql, values, QStringLiteral("selecting series for compression"));
}

// The selection does not mark what it returns: the same series come again until updateVersion()
// raises their version. If every batch is brought up to date before the next call, 600 older
// series come as 250, 250 and 100, and then an empty list.
DbResult<QVector<int>> SeriesDAO::searchDeprecated(SqlConnection& connection)
{
    return selectSeriesIds(
        connection,
        QStringLiteral("SELECT SERIES_ID AS SERIES_ID FROM SERIES_STATUSES WHERE VERSION < :version "
                       "GROUP BY SERIES_ID LIMIT :limit"),
        {{QStringLiteral(":version"), seriesIndexVersion}, {QStringLiteral(":limit"), deprecatedLimit}},
        QStringLiteral("selecting series indexed by an older version"));
}

DbStatus SeriesDAO::updateUploadedStatus(SqlConnection& connection, int seriesId, int status)
{
    return updateStatusColumn(
        connection, QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = :uploaded WHERE SERIES_ID = :series_id"),
        seriesId, ":uploaded", status, QStringLiteral("updating the upload status of series %1").arg(seriesId));
}

DbStatus SeriesDAO::updateCompressedStatus(SqlConnection& connection, int seriesId, int status)
{
    return updateStatusColumn(
        connection, QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = :compressed WHERE SERIES_ID = :series_id"),
        seriesId, ":compressed", status, QStringLiteral("updating the compression status of series %1").arg(seriesId));
}

// Once the version written here reaches seriesIndexVersion the series drops out of
// searchDeprecated(), so it should be written after the re-indexing has succeeded and not before.
DbStatus SeriesDAO::updateVersion(SqlConnection& connection, int seriesId, float version)
{
    return updateStatusColumn(
        connection, QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = :version WHERE SERIES_ID = :series_id"),
        seriesId, ":version", version, QStringLiteral("updating the index version of series %1").arg(seriesId));
}

DbStatus SeriesDAO::resetUploadedFlag(SqlConnection& connection)
{
    return resetColumn(connection, QStringLiteral("UPLOADED"), ":uploaded");
}

DbStatus SeriesDAO::resetCompressedFlag(SqlConnection& connection)
{
    return resetColumn(connection, QStringLiteral("COMPRESSED"), ":compressed");
}

// Upload failures are all the codes from Failed upward, so a new failure code above it is covered
// without a change here. The transient network code is left as it is, because searchForUpload()
// selects it anyway.
DbStatus SeriesDAO::resetFailedUploadStatus(SqlConnection& connection)
{
    return SqlStatement::execute(
        connection,
        QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 0 WHERE UPLOADED >= :failed AND UPLOADED <> "
                       ":failed_transient_network"),
        SqlStatement::named(
            {{QStringLiteral(":failed"), int(SeriesUploadStatus::Failed)},
             {QStringLiteral(":failed_transient_network"), int(SeriesUploadStatus::FailedTransientNetwork)}}),
        QStringLiteral("resetting failed uploads"));
}

// Compression has a single failure code, so an equality test is enough here.
DbStatus SeriesDAO::resetFailedCompressionStatus(SqlConnection& connection)
{
    return SqlStatement::execute(
        connection, QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = 0 WHERE COMPRESSED = :failed"),
        SqlStatement::named({{QStringLiteral(":failed"), int(SeriesCompressionStatus::Failed)}}),
        QStringLiteral("resetting failed compressions"));
}

// The inner select folds the codes before they are counted: a transient network failure counts as
// unknown, since it will be tried again, and every code from Failed upward counts as Failed. Three
// unknown, two transient, one Failed and one higher code give 5 for Unknown and 2 for Failed. CASE
// takes the first match, so the transient test must stay ahead of the range test, which could
// otherwise claim that code.
DbResult<QMap<int, int>> SeriesDAO::uploadedSummary(SqlConnection& connection)
{
    return readSummary(
        connection,
        QStringLiteral(
            "SELECT UPLOADED, COUNT(*) AS SUMMARY FROM (SELECT CASE WHEN UPLOADED = :failed_transient_network "
            "THEN :unknown WHEN UPLOADED >= :failed THEN :failed ELSE UPLOADED END AS UPLOADED FROM "
            "SERIES_STATUSES) GROUPED_STATUSES GROUP BY UPLOADED"),
        {{QStringLiteral(":failed_transient_network"), int(SeriesUploadStatus::FailedTransientNetwork)},
         {QStringLiteral(":unknown"), int(SeriesUploadStatus::Unknown)},
         {QStringLiteral(":failed"), int(SeriesUploadStatus::Failed)}},
        QStringLiteral("counting series by upload status"));
}

// Codes are counted as they are stored, without folding. A code that no series has is missing from
// the map and is not listed with 0.
DbResult<QMap<int, int>> SeriesDAO::compressedSummary(SqlConnection& connection)
{
    return readSummary(
        connection, QStringLiteral("SELECT COMPRESSED, COUNT(*) AS SUMMARY FROM SERIES_STATUSES GROUP BY COMPRESSED"),
        {}, QStringLiteral("counting series by compression status"));
}
