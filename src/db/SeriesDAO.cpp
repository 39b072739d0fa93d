#include "db/SeriesDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SeriesRows.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "db/StudyRows.h"
#include "dicom/records/DicomDateTime.h"

#include <QSqlError>
#include <QSqlQuery>

#include <optional>

namespace {

using SeriesValues = QHash<QString, QVariant>;

// The named values of the series insert and update.
SeriesValues seriesValues(const Series& series)
{
    return {
        {QStringLiteral(":study_id"), series.study ? series.study->id : -1},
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

// The series row, then its status row.
bool insertRows(Series& series, const QSharedPointer<SqlConnection>& connection)
{
    QSqlQuery query;
    const QString insertSeries = QStringLiteral(
        "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_DESCRIPTION, SERIES_DATE, SERIES_TIME, "
        "SERIES_NUMBER, SERIES_MODALITY, PERFORMED_PROCEDURE_STEP_START_DATE, PERFORMED_PROCEDURE_STEP_START_TIME, "
        "SCHEDULED_PROCEDURE_STEP_ID, REQUESTED_PROCEDURE_ID, BODY_PART, SERIES_DATE_CANONICAL, SERIES_TIME_CANONICAL)"
        "VALUES (:study_id, :uid, :description, :date, :time, :number, :modality,:pps_start_date, :pps_start_time, "
        ":sps_id, :rp_id, :bodypart, :canonical_date, :canonical_time)");
    if (!executeNamedQuery(insertSeries, QStringLiteral("Inserting series"), seriesValues(series), query, connection))
        return false;
    const int id = query.lastInsertId().toInt();
    if (id == 0) {
        logError(LogModuleTag::Storage)
            << "SeriesDAO: Error during inserting Series to table DICOM_SERIES. Cannot execute query";
        return false;
    }
    series.id = id;
    logTrace(LogModuleTag::Storage) << "SeriesDAO::_insert: new SeriesID: " << id;
    return executeNamedQuery(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) VALUES (:id, :version)"),
                             QStringLiteral("inserting Series to table SERIES_STATUSES"),
                             {{QStringLiteral(":id"), id}, {QStringLiteral(":version"), seriesIndexVersion}}, query,
                             connection);
}

// The object aggregates of a series, in the configured dialect (only "QPSQL" takes the PostgreSQL
// forms). Both list the distinct UIDs in ascending order.
struct ObjectAggregates {
    QString frames;
    QString sopClasses;
    QString transferSyntaxes;
};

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
    return SeriesRows::selectList(alias) + QStringLiteral(", COUNT(*) AS ")
        + QLatin1String(SeriesRows::objectsCountName);
}

// Every series column depends on the row id, so the series are grouped by it (and by what other
// tables add): see the studies' grouping in StudyDAO.
QString seriesGroup(const QString& alias)
{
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
    const QString from = QStringLiteral(
        " FROM DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES stud ON stud.ID = d_ser.STUDY_ID INNER JOIN "
        "SERIES_SUMMARIES ssum ON ssum.SERIES_ID = d_ser.ID AND ssum.NUMBER_OF_OBJECTS > 0 ");
    if (!AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Object))
        return {from, QString()};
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

const DAOUtils::StatementMessages selectingMessages{"SeriesDAO: Error during selecting Series. Cannot open connection",
                                                    "SeriesDAO: Error during selecting Series. Cannot execute query",
                                                    "SeriesDAO: Searching Series time: "};

// One of the condition searches: `statement` has the WHERE text as %1; paged statements end in
// "LIMIT ? OFFSET ?".
bool searchSeries(const QString& statement, const AttributeMap& conditions, const QString& studyAlias, bool fuzzy,
                  RecordList<Series>& series, std::optional<std::pair<uint, uint>> page)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Search Series with parameters";
    QStringList binds;
    // Every column qualified: the joined tables share column names (ID, STUDY_ID).
    const QString where
        = buildLevelWhereClause(conditions, binds, fuzzy, studyAlias, QStringLiteral("d_ser"), QStringLiteral("d_ob"));
    const auto bind = [&binds, page](QSqlQuery& query) {
        DAOUtils::bindTexts(query, binds);
        if (page) {
            query.addBindValue(page->first);
            query.addBindValue(page->second);
        }
    };
    return DAOUtils::runOwnStatement(
        statement.arg(where), selectingMessages, bind, [&series](SqlConnection& connection) {
            std::optional<SeriesReader> reader;
            if (!DAOUtils::readRows(connection, selectingMessages.failed, [&](const SqlColumns& row) {
                    if (!reader)
                        reader.emplace(row);
                    series.push_back(reader->read());
                }))
                return false;
            logTrace(LogModuleTag::Storage) << "SeriesDAO: Series were found. Count: " << series.size();
            return true;
        });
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
    return mySqlDates() ? QStringLiteral("DATE_SUB(SYSDATE(), INTERVAL %1 DAY)").arg(QLatin1String(placeholder))
                        : QStringLiteral("NOW() - (%1 || ' DAY')::INTERVAL").arg(QLatin1String(placeholder));
}

QString storeDaysCondition()
{
    return QStringLiteral("IMPORT_DATE < %1 ").arg(daysAgo(":store_days"));
}

QString compressionWindowCondition(bool bounded)
{
    if (!bounded)
        return QStringLiteral("IMPORT_DATE < %1 ").arg(daysAgo(":uncompressed_days"));
    return QStringLiteral("IMPORT_DATE BETWEEN %1 AND %2 ").arg(daysAgo(":store_days"), daysAgo(":uncompressed_days"));
}

// Runs one selection on a connection of its own and appends the SERIES_ID of every row; nothing
// is appended when the rows cannot all be read.
bool selectSeriesIds(const QString& sql, const DAOUtils::StatementMessages& messages, const SeriesValues& values,
                     QVector<int>& ids)
{
    return DAOUtils::runOwnStatement(sql, messages, DAOUtils::namedBinder(values), [&](SqlConnection& connection) {
        QVector<int> found;
        if (!DAOUtils::readRows(connection, messages.failed,
                                [&found](const SqlColumns& row) { found.append(row.number("SERIES_ID")); }))
            return false;
        ids += found;
        return true;
    });
}

const DAOUtils::StatementMessages seriesRemoveMessages{
    "SeriesDAO: Error during search Series for remove. Cannot open connection",
    "SeriesDAO: Error during search Series for remove. Cannot execute query",
    "SeriesDAO: Searching Series for remove time: "};

// One status code written by series row id.
bool updateStatusColumn(const QString& sql, int seriesId, const char* placeholder, const QVariant& value,
                        const DAOUtils::StatementMessages& messages)
{
    return DAOUtils::runOwnStatement(
        sql, messages,
        DAOUtils::namedBinder({{QLatin1String(placeholder), value}, {QStringLiteral(":series_id"), seriesId}}));
}

// Every code of a status column back to 0; the column comes from the callers' constants.
bool resetColumn(const QString& column, const char* placeholder, const DAOUtils::StatementMessages& messages)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE SERIES_STATUSES SET %1 = :new_value WHERE %1 <> %2")
            .arg(column, QLatin1String(placeholder)),
        messages, DAOUtils::namedBinder({{QStringLiteral(":new_value"), 0}, {QLatin1String(placeholder), 0}}));
}

// A summary statement on the caller's connection (or one of its own, to read the rows on): each
// row's code and count stored into the map, which stays as it was when the statement fails.
bool readSummary(const QString& sql, const QString& operation, const SeriesValues& values, const char* name,
                 QMap<int, int>& summary, QSharedPointer<SqlConnection> connection)
{
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    QSqlQuery query;
    if (!executeNamedQuery(sql, operation, values, query, connection)) {
        logWarn(LogModuleTag::Storage) << "SeriesDAO: " << name << " summary query execution failed";
        return false;
    }
    logTrace(LogModuleTag::Storage) << "SeriesDAO: " << name << " summary query executed";
    logTrace(LogModuleTag::Storage) << QStringLiteral("SeriesDAO: %1 summary state active=%2 select=%3 error=%4")
                                           .arg(QLatin1String(name))
                                           .arg(int(query.isActive()))
                                           .arg(int(query.isSelect()))
                                           .arg(query.lastError().text());
    QMap<int, int> counted;
    while (query.next()) {
        const int status = query.value(0).toInt();
        const int count = query.value(1).toInt();
        logTrace(LogModuleTag::Storage) << QStringLiteral("SeriesDAO: %1 summary row status=%2 count=%3")
                                               .arg(QLatin1String(name))
                                               .arg(status)
                                               .arg(count);
        counted.insert(status, count);
    }
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        summary.insert(it.key(), it.value());
    return true;
}

}  // namespace

bool SeriesDAO::insert(Series& series, QSharedPointer<SqlConnection> connection, bool* inserted)
{
    if (series.seriesInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "SeriesDAO: Series UID can't be empty";
        return false;
    }
    // One connection for the insert and the lookup, also when the caller gives none.
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    // A series that is already stored keeps its modality.
    const auto find = [&] {
        series.modality.clear();
        return selectSeriesId(series.seriesInstanceUid, series.modality, connection);
    };
    return DAOUtils::insertOrFind(
        *connection, [&] { return _insert(series, connection); }, find, series.id,
        {"SeriesDAO: Possible Series already exists. Trying to select seriesID",
         "SeriesDAO: Series is not exists and cannot be inserted", "SeriesDAO: Series found. ID = "},
        inserted);
}

bool SeriesDAO::_insert(Series& series, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Inserting series";
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    const bool ownsTransaction = !connection->inTransaction();
    if (ownsTransaction && !connection->transaction())
        return false;
    if (!insertRows(series, connection)) {
        // A transaction of this call's own ends here, so the connection stays usable.
        if (ownsTransaction)
            connection->rollback();
        return false;
    }
    if (ownsTransaction && !connection->commit()) {
        logError(LogModuleTag::Storage) << "Cannot commit insetring series.";
        return false;
    }
    return true;
}

int SeriesDAO::selectSeriesId(const QString& seriesUid, QString& modality, QSharedPointer<SqlConnection> connection)
{
    // A locking read on MySQL sees the row committed by another transaction after this one began.
    const QString lock = DatabaseSettings::instance()->isMySql() ? QStringLiteral(" LOCK IN SHARE MODE") : QString();
    // The row is read on the connection the statement ran on.
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    QSqlQuery query;
    if (!DAOUtils::runSharedStatement(
            QStringLiteral("SELECT ID, SERIES_MODALITY FROM DICOM_SERIES WHERE SERIES_UID = :series_uid") + lock,
            QStringLiteral("selecting SeriesID"), {{QStringLiteral(":series_uid"), seriesUid}}, query, connection,
            "SeriesDAO: Searching SeriesID time: "))
        return -1;
    if (!query.next())
        return -1;
    const SqlColumns row(query);
    modality = row.text("SERIES_MODALITY");
    return row.number("ID");
}

bool SeriesDAO::findIdByUid(const QString& seriesUid, int& id)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: find Series ID with UID " << seriesUid;
    id = -1;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = :uid"),
        {"SeriesDAO: Error during checking Series. Cannot open connection",
         "SeriesDAO: Error during checking Series. Cannot execute query", "SeriesDAO: Checking series time: "},
        [&seriesUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":uid"), seriesUid); },
        DAOUtils::firstIntReader(id));
}

bool SeriesDAO::update(const Series& series)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Updating series";
    if (series.seriesInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "SeriesDAO: Series UID can't be empty";
        return false;
    }
    SeriesValues values = seriesValues(series);
    values.remove(QStringLiteral(":study_id"));
    values.insert(QStringLiteral(":id"), series.id);
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE DICOM_SERIES SET   SERIES_UID = :uid,   SERIES_DESCRIPTION = :description,   "
                       "SERIES_DATE = :date,   SERIES_TIME = :time,   SERIES_NUMBER = :number,   SERIES_MODALITY = "
                       ":modality,   PERFORMED_PROCEDURE_STEP_START_DATE = :pps_start_date,   "
                       "PERFORMED_PROCEDURE_STEP_START_TIME = :pps_start_time,   SCHEDULED_PROCEDURE_STEP_ID = "
                       ":sps_id,   REQUESTED_PROCEDURE_ID = :rp_id,   BODY_PART = :bodypart,   SERIES_DATE_CANONICAL = "
                       ":canonical_date,   SERIES_TIME_CANONICAL = :canonical_time WHERE ID = :id"),
        {"SeriesDAO: Error during updating Series. Cannot open connection",
         "SeriesDAO: Error during updating Series. Cannot execute query"},
        DAOUtils::namedBinder(values));
}

bool SeriesDAO::removeByUid(const QString& seriesUid)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Removing Series for SeriesUID " << seriesUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_SERIES WHERE SERIES_UID = :series_uid"),
        {"SeriesDAO: Error during removing Series. Cannot open connection",
         "SeriesDAO: Error during removing Series. Cannot execute query", "SeriesDAO: Removing Series time: "},
        [&seriesUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_uid"), seriesUid); });
}

bool SeriesDAO::removeById(int seriesId)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Removing Series for SeriesID " << seriesId;
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_SERIES WHERE ID = :series_id"),
        {"SeriesDAO: Error during removing Series. Cannot open connection",
         "SeriesDAO: Error during removing Series. Cannot execute query", "SeriesDAO: Removing Series time ", ""},
        [seriesId](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_id"), seriesId); });
}

bool SeriesDAO::countByStudyId(int studyId, int& count)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Selecting count of Series for StudyID " << studyId;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT COUNT(*) AS SERIES_COUNT FROM DICOM_SERIES WHERE STUDY_ID = :study_id"),
        {"SeriesDAO: Error during selecting count of Series. Cannot open connection",
         "SeriesDAO: Error during selecting count of Series. Cannot execute statement",
         "SeriesDAO: Selecting count of Series query time: "},
        [studyId](QSqlQuery& query) { query.bindValue(QStringLiteral(":study_id"), studyId); },
        DAOUtils::firstIntReader(count, -1));
}

bool SeriesDAO::selectParentStudyId(int seriesId, int& studyId)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE ID = :series_id"),
        {"SeriesDAO: Error during selecting Series parent. Cannot open connection",
         "SeriesDAO: Error during selecting Series parent. Cannot execute statement"},
        [seriesId](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_id"), seriesId); },
        DAOUtils::firstIntReader(studyId, -1));
}

bool SeriesDAO::resetFlags(int seriesId, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Reset uploaded and compressed flags for series";
    QSqlQuery query;
    return DAOUtils::runSharedStatement(
        QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 0, COMPRESSED = 0 WHERE SERIES_ID = :series_id AND "
                       "(UPLOADED <> 0 OR COMPRESSED <> 0)"),
        QStringLiteral("reset series flags"), {{QStringLiteral(":series_id"), seriesId}}, query, connection,
        "SeriesDAO: Reset series flags time: ");
}

bool SeriesDAO::selectByUid(const QString& seriesUid, std::unique_ptr<Series>& series)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Selecting Series for seriesUID " << seriesUid;
    const ObjectAggregates aggregates = objectAggregates();
    const QString sql = QStringLiteral("SELECT ") + seriesColumns(QStringLiteral("ser"))
        + QStringLiteral(", %1, %2, %3, %4 FROM DICOM_SERIES ser INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = "
                         "ser.ID INNER JOIN SERIES_STATUSES ss ON ss.SERIES_ID = ser.ID WHERE ser.SERIES_UID = "
                         ":series_uid")
              .arg(statusColumns(), aggregates.frames, aggregates.sopClasses, aggregates.transferSyntaxes)
        + seriesGroup(QStringLiteral("ser")) + QStringLiteral(", ss.UPLOADED, ss.COMPRESSED");
    return DAOUtils::runOwnStatement(
        sql, {selectingMessages.noConnection, selectingMessages.failed, "SeriesDAO: Selecting Series time: "},
        [&seriesUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_uid"), seriesUid); },
        [&series](SqlConnection& connection) {
            if (connection.query().next())
                series = SeriesReader(SqlColumns(connection.query())).read();
            return true;
        });
}

bool SeriesDAO::search(const AttributeMap& conditions, RecordList<Series>& series)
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
    return searchSeries(statement, conditions, QStringLiteral("stud"), false, series, std::nullopt);
}

bool SeriesDAO::selectPageInStudy(const AttributeMap& conditions, RecordList<Series>& series, bool fuzzy, uint limit,
                                  uint offset)
{
    const ObjectAggregates aggregates = objectAggregates();
    const QString statement = QStringLiteral("SELECT ") + seriesColumns(QStringLiteral("d_ser")) + QStringLiteral(", ")
        + aggregates.sopClasses + QStringLiteral(", ") + aggregates.transferSyntaxes
        + QStringLiteral(" FROM DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES d_stud ON d_stud.ID = d_ser.STUDY_ID "
                         "INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID %1")
        + seriesGroup(QStringLiteral("d_ser")) + seriesOrder + QStringLiteral(" LIMIT ? OFFSET ?");
    return searchSeries(statement, conditions, QStringLiteral("d_stud"), fuzzy, series, std::make_pair(limit, offset));
}

bool SeriesDAO::find(const AttributeMap& conditions, RecordList<Series>& series)
{
    const SummarizedSeries rows = summarizedSeries(conditions);
    const QString statement = QStringLiteral("SELECT ") + summarizedSeriesColumns(QStringLiteral("d_ser"))
        + QStringLiteral(", ") + StudyRows::selectList(QStringLiteral("stud"), {AttributeKey::StudyInstanceUid}, false)
        + rows.from + QStringLiteral("%1") + rows.group + seriesOrder;
    return searchSeries(statement, conditions, QStringLiteral("stud"), false, series, std::nullopt);
}

bool SeriesDAO::selectPageWithStudy(const AttributeMap& conditions, RecordList<Series>& series, bool fuzzy, uint limit,
                                    uint offset)
{
    const SummarizedSeries rows = summarizedSeries(conditions);
    const QString statement = QStringLiteral("SELECT ") + StudyRows::selectList(QStringLiteral("stud"))
        + QStringLiteral(", ") + summarizedSeriesColumns(QStringLiteral("d_ser")) + rows.from + QStringLiteral("%1")
        + rows.group + seriesOrder + QStringLiteral(" LIMIT ? OFFSET ?");
    return searchSeries(statement, conditions, QStringLiteral("stud"), fuzzy, series, std::make_pair(limit, offset));
}

bool SeriesDAO::searchForUpload(const SeriesSelectionSettings& settings, QVector<int>& ids)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Search Series for upload";
    return selectSeriesIds(
        QStringLiteral("SELECT SERIES_ID FROM SERIES_STATUSES WHERE UPLOADED IN (:unknown, :failed_transient_network) "
                       "ORDER BY SERIES_ID LIMIT :limit"),
        {"SeriesDAO: Error during search Series for upload. Cannot open connection",
         "SeriesDAO: Error during search Series for upload. Cannot execute query",
         "SeriesDAO: Searching Series for upload time: "},
        {{QStringLiteral(":unknown"), int(SeriesUploadStatus::Unknown)},
         {QStringLiteral(":failed_transient_network"), int(SeriesUploadStatus::FailedTransientNetwork)},
         {QStringLiteral(":limit"), settings.uploadLimit}},
        ids);
}

bool SeriesDAO::searchForRemove(const SeriesSelectionSettings& settings, QVector<int>& ids)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Search Series for remove";
    if (settings.storeDays < 1)
        return true;
    SeriesValues values{{QStringLiteral(":store_days"), settings.storeDays},
                        {QStringLiteral(":limit"), settings.removeLimit}};
    if (settings.regionalArchiveEnabled)
        values.insert(QStringLiteral(":uploaded"), int(SeriesUploadStatus::Uploaded));
    const QString sql
        = QStringLiteral("SELECT SERIES_ID FROM SERIES_STATUSES WHERE %1 %2 LIMIT :limit")
              .arg(settings.regionalArchiveEnabled ? QStringLiteral("UPLOADED = :uploaded AND ") : QString(),
                   storeDaysCondition());
    return selectSeriesIds(sql, seriesRemoveMessages, values, ids);
}

bool SeriesDAO::searchForRemoveByStorage(int storageDeviceId, const SeriesSelectionSettings& settings,
                                         QVector<int>& ids)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Search Series for remove";
    const bool uploadedOnly = settings.regionalArchiveEnabled && !settings.removeNotUploaded;
    SeriesValues values{{QStringLiteral(":storage_device_id"), storageDeviceId},
                        {QStringLiteral(":limit"), settings.removeByStorageLimit}};
    if (uploadedOnly)
        values.insert(QStringLiteral(":uploaded"), int(SeriesUploadStatus::Uploaded));
    const QString sql
        = QStringLiteral(
              "SELECT d_ser.SERIES_ID AS SERIES_ID FROM SERIES_STATUSES d_ser INNER JOIN DICOM_OBJECTS d_obj "
              "ON d_obj.SERIES_ID = d_ser.SERIES_ID WHERE d_obj.STORAGE_DEVICE_ID = :storage_device_id %1 "
              "GROUP BY d_ser.SERIES_ID LIMIT :limit")
              .arg(uploadedOnly ? QStringLiteral("AND UPLOADED = :uploaded") : QString());
    return selectSeriesIds(sql,
                           {seriesRemoveMessages.noConnection, seriesRemoveMessages.failed,
                            "SeriesDAO: Searching Series for remove by storage time: "},
                           values, ids);
}

bool SeriesDAO::searchForCompression(const SeriesSelectionSettings& settings, QVector<int>& ids)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Search Series for compression";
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
    return selectSeriesIds(sql,
                           {"SeriesDAO: Error during search Series for compression. Cannot open connection",
                            "SeriesDAO: Error during search Series for compression. Cannot execute query",
                            "SeriesDAO: Searching Series for compression time: "},
                           values, ids);
}

bool SeriesDAO::searchDeprecated(QVector<int>& ids)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Search deprecated Series";
    return selectSeriesIds(
        QStringLiteral("SELECT SERIES_ID AS SERIES_ID FROM SERIES_STATUSES WHERE VERSION < :version "
                       "GROUP BY SERIES_ID LIMIT :limit"),
        {"SeriesDAO: Error during search deprecated Series. Cannot open connection",
         "SeriesDAO: Error during search deprecated Series. Cannot execute query"},
        {{QStringLiteral(":version"), seriesIndexVersion}, {QStringLiteral(":limit"), deprecatedLimit}}, ids);
}

bool SeriesDAO::updateUploadedStatus(int seriesId, int status)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Update uploaded status for SeriesID " << seriesId;
    const QByteArray noConnection
        = QStringLiteral("SeriesDAO: Error during updating uploaded flag for Series %1. Cannot open connection")
              .arg(seriesId)
              .toUtf8();
    return updateStatusColumn(
        QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = :uploaded WHERE SERIES_ID = :series_id"), seriesId,
        ":uploaded", status,
        {noConnection.constData(), "SeriesDAO: Error during updating uploaded flag for Series. Cannot execute query",
         "SeriesDAO: Update Series uploaded status time: "});
}

bool SeriesDAO::updateCompressedStatus(int seriesId, int status)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Update compressed status for SeriesID " << seriesId;
    return updateStatusColumn(
        QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = :compressed WHERE SERIES_ID = :series_id"), seriesId,
        ":compressed", status,
        {"SeriesDAO: Error during updating compressed flag for Series. Cannot open connection",
         "SeriesDAO: Error during updating compressed flag for Series. Cannot execute query",
         "SeriesDAO: Update Series compressed status time: "});
}

bool SeriesDAO::updateVersion(int seriesId, float version)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Update version for SeriesID " << seriesId;
    return updateStatusColumn(
        QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = :version WHERE SERIES_ID = :series_id"), seriesId,
        ":version", version,
        {"SeriesDAO: Error during updating version for Series. Cannot open connection",
         "SeriesDAO: Error during updating version for Series. Cannot execute query",
         "SeriesDAO: Update Series version time: "});
}

bool SeriesDAO::resetUploadedFlag()
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Reset uploaded flag for series";
    return resetColumn(QStringLiteral("UPLOADED"), ":uploaded",
                       {"SeriesDAO: Error during reset uploaded flag Series. Cannot open connection",
                        "SeriesDAO: Error during reset uploaded flag Series. Cannot execute query",
                        "SeriesDAO: Reset uploaded flag for Series time: "});
}

bool SeriesDAO::resetCompressedFlag()
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Reset compressed flag for series";
    return resetColumn(QStringLiteral("COMPRESSED"), ":compressed",
                       {"SeriesDAO: Error during reset compressed flag Series. Cannot open connection",
                        "SeriesDAO: Error during reset compressed flag Series. Cannot execute query",
                        "SeriesDAO: Reset compressed flag for Series time: "});
}

bool SeriesDAO::resetFailedUploadStatus(QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Reset failed status for forwarding series";
    QSqlQuery query;
    return executeNamedQuery(
        QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 0 WHERE UPLOADED >= :failed AND UPLOADED <> "
                       ":failed_transient_network"),
        QStringLiteral("reset series with failed forwarding status"),
        {{QStringLiteral(":failed"), int(SeriesUploadStatus::Failed)},
         {QStringLiteral(":failed_transient_network"), int(SeriesUploadStatus::FailedTransientNetwork)}},
        query, std::move(connection));
}

bool SeriesDAO::resetFailedCompressionStatus(QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    return executeNamedQuery(QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = 0 WHERE COMPRESSED = %1")
                                 .arg(int(SeriesCompressionStatus::Failed)),
                             QStringLiteral("reset series with failed compressing status"), {}, query,
                             std::move(connection));
}

bool SeriesDAO::uploadedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection)
{
    return readSummary(
        QStringLiteral(
            "SELECT UPLOADED, COUNT(*) AS SUMMARY FROM (SELECT CASE WHEN UPLOADED = :failed_transient_network "
            "THEN :unknown WHEN UPLOADED >= :failed THEN :failed ELSE UPLOADED END AS UPLOADED FROM "
            "SERIES_STATUSES) GROUPED_STATUSES GROUP BY UPLOADED"),
        QStringLiteral("load count uploaded series count"),
        {{QStringLiteral(":failed_transient_network"), int(SeriesUploadStatus::FailedTransientNetwork)},
         {QStringLiteral(":unknown"), int(SeriesUploadStatus::Unknown)},
         {QStringLiteral(":failed"), int(SeriesUploadStatus::Failed)}},
        "uploaded", summary, std::move(connection));
}

bool SeriesDAO::compressedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection)
{
    return readSummary(
        QStringLiteral("SELECT COMPRESSED, COUNT(*) AS SUMMARY FROM SERIES_STATUSES GROUP BY COMPRESSED"),
        QStringLiteral("load count compressed series count"), {}, "compressed", summary, std::move(connection));
}
