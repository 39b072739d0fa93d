#include "db/MWLDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/MPPSDAO.h"
#include "db/ProcedureSearch.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "db/WorklistRows.h"

#include <QSqlError>

#include <functional>

namespace {

using MwlValues = QHash<QString, QVariant>;
using RowRead = ProcedureSearch::RowRead;

const char* const mwlPrefix = "MWLDAO: ";

bool mwlIsPostgres()
{
    return ProcedureSearch::isPostgres();
}

// Hands every row of the executed query to `read`; a row that fails to arrive is a failure.
bool readQueryRows(QSqlQuery& query, const QString& operation, const RowRead& read)
{
    return ProcedureSearch::readRows(query, mwlPrefix, operation, read);
}

// The caller's connection, or a pooled one for the call: the rows and the new ids are read on the
// connection the statement ran on.
QSharedPointer<SqlConnection> mwlHeld(QSharedPointer<SqlConnection> connection)
{
    return connection ? connection : QSharedPointer<SqlConnection>::create();
}

// A statement of the caller's connection through the named runner, its rows handed to `read`.
bool runNamed(const QString& sql, const QString& operation, const MwlValues& values,
              QSharedPointer<SqlConnection> connection, const RowRead& read = RowRead())
{
    const QSharedPointer<SqlConnection> holder = mwlHeld(std::move(connection));
    QSqlQuery query;
    if (!executeNamedQuery(sql, operation, values, query, holder))
        return false;
    return !read || readQueryRows(query, operation, read);
}

DAOUtils::QueryBinder bindOne(const char* name, const QVariant& value)
{
    return [name, value](QSqlQuery& query) { query.bindValue(QLatin1String(name), value); };
}

DAOUtils::RowReader foundReader(bool& found)
{
    return [&found](SqlConnection& connection) {
        found = connection.query().next();
        return true;
    };
}

MwlValues stepValues(int procedureId, const ScheduledProcedureStep& step)
{
    return {
        {QStringLiteral(":requested_proc_id"), procedureId},
        {QStringLiteral(":modality"), step.modality},
        {QStringLiteral(":station_ae_title"), step.stationAeTitle},
        {QStringLiteral(":start_date"), step.startDate},
        {QStringLiteral(":start_time"), step.startTime},
        {QStringLiteral(":step_description"), step.stepDescription},
        {QStringLiteral(":physician_name"), step.physicianName},
        {QStringLiteral(":step_status"), step.status},
        {QStringLiteral(":spcs_code_value"), step.spcsCodeValue},
        {QStringLiteral(":spcs_coding_scheme_version"), step.spcsCodingSchemeVersion},
        {QStringLiteral(":spcs_coding_scheme_designator"), step.spcsCodingSchemeDesignator},
        {QStringLiteral(":spcs_code_meaning"), step.spcsCodeMeaning},
    };
}

const QString mwlInsertStepSql = QStringLiteral(
    "INSERT  INTO  DICOM_SCHEDULED_PROC_STEP ( REQUESTED_PROC_ID,  MODALITY,  STATION_AE_TITLE,  START_DATE,  "
    "START_TIME,  STEP_DESCRIPTION,  PHYSICIAN_NAME,  STEP_STATUS,  SPCS_CODE_VALUE,  SPCS_CODING_SCHEME_VERSION,  "
    "SPCS_CODING_SCHEME_DESIGNATOR,  SPCS_CODE_MEANING) VALUES (:requested_proc_id, :modality, :station_ae_title, "
    ":start_date, :start_time, :step_description, :physician_name, :step_status, :spcs_code_value, "
    ":spcs_coding_scheme_version, :spcs_coding_scheme_designator, :spcs_code_meaning)");

// Runs one insert on the connection and gives the new row id, 0 on failure.
int insertRow(const QString& sql, const QString& operation, const MwlValues& values,
              const QSharedPointer<SqlConnection>& connection, const char* noId)
{
    QSqlQuery query;
    if (!executeNamedQuery(sql, operation, values, query, connection))
        return 0;
    const int id = query.lastInsertId().toInt();
    if (id == 0)
        logWarn(LogModuleTag::Storage) << noId;
    return id;
}

const QString fromProceduresWithSteps = QStringLiteral(
    " FROM DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON rp.ID = sps.REQUESTED_PROC_ID ");

// The search statement pieces every paged search shares.
struct SearchParts {
    ProcedureSearch::TotalPieces total;
    QString where;
    QString orderBy;
    QStringList binds;
};

SearchParts searchParts(const AttributeMap& filter, bool totalWanted, const QString& sortKey, bool ascending)
{
    SearchParts parts;
    parts.total = ProcedureSearch::totalPieces(totalWanted);
    parts.where = worklistWhereClause(filter, parts.binds, true);
    parts.orderBy = orderByClause(sortKey, ascending, SortKeySet::Worklist);
    return parts;
}

// The order of grouped procedures: a step column has many values per procedure, so procedures go
// by the least of them ascending and by the greatest descending (PostgreSQL refuses a bare column
// that is not grouped).
QString groupedOrderBy(const QString& sortKey, bool ascending)
{
    const QString column = worklistSortColumn(sortKey);
    if (column.isEmpty())
        return QString();
    return ascending ? QStringLiteral("ORDER BY MIN(%1) ASC").arg(column)
                     : QStringLiteral("ORDER BY MAX(%1) DESC").arg(column);
}

}  // namespace

bool MWLDAO::insert(ScheduledProceduresWorklist& procedure, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Inserting Requested Procedure";
    connection = mwlHeld(std::move(connection));
    if (!connection->isOpen()) {
        logWarn(LogModuleTag::Storage)
            << "MWLDAO: Error during inserting Requested Procedure. Cannot open connection (no connection)";
        return false;
    }
    // A transaction of the caller's decides for these rows too.
    const bool ownTransaction = !connection->inTransaction();
    if (ownTransaction && !connection->transaction())
        return false;

    const int procedureId
        = insertRow(WorklistRows::insertProcedureSql(), QStringLiteral("inserting Requested Procedure"),
                    WorklistRows::procedureValues(procedure), connection,
                    "MWLDAO: Error during inserting Requested Procedure. Cannot get last inserted ID");
    if (procedureId == 0)
        return false;
    procedure.id = procedureId;

    QVector<ScheduledProcedureStep> stored;
    for (const ScheduledProcedureStep& step : procedure.steps) {
        const int stepId = insertRow(mwlInsertStepSql, QStringLiteral("inserting step of Requested Procedure"),
                                     stepValues(procedureId, step), connection,
                                     "MWLDAO: Error during inserting Procedure Step. Cannot get last inserted ID");
        if (stepId == 0)
            return false;
        stored.push_back(step);
        stored.back().id = stepId;
    }
    if (ownTransaction && !connection->commit()) {
        logError(LogModuleTag::Storage) << "Cannot commit transaction while save MWL";
        return false;
    }
    procedure.steps = stored;
    return true;
}

bool MWLDAO::updateStepStatus(int stepId, const QString& status, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Update Scheduled Step status. Set status " << status
                                    << " for step with id " << stepId;
    return runNamed(QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = :status WHERE ID = :id"),
                    QStringLiteral("Update Scheduled Step status"),
                    {{QStringLiteral(":status"), status}, {QStringLiteral(":id"), stepId}}, std::move(connection));
}

bool MWLDAO::resetStep(const QString& studyUid, int stepId)
{
    const auto connection = QSharedPointer<SqlConnection>::create();
    if (!connection->isOpen() || !connection->transaction()) {
        DAOUtils::logError("MWLDAO: Error during resetting Scheduled Step. Cannot begin transaction",
                           connection.data());
        return false;
    }
    QString status;
    if (!selectStepStatus(studyUid, stepId, status, connection))
        return false;
    if (status == StepStatus::InProgress) {
        const DbStatus removed = MPPSDAO::removeByStepId(*connection, stepId);
        if (!removed) {
            logWarn(LogModuleTag::Storage) << mwlPrefix << removed.error().text();
            return false;
        }
    }
    return updateStepStatus(stepId, StepStatus::Scheduled, connection) && connection->commit();
}

bool MWLDAO::updateStepStatusByAccessionNumber(const QString& accessionNumber, const QString& status)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Update Scheduled Step status. Set status " << status
                                    << " for step with accession number " << accessionNumber;
    const QString sql = mwlIsPostgres()
        ? QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = :status FROM DICOM_REQUESTED_PROC WHERE "
                         "DICOM_SCHEDULED_PROC_STEP.requested_proc_id = DICOM_REQUESTED_PROC.id and "
                         "DICOM_REQUESTED_PROC.ACCESSION_NUMBER = :accession_number")
        : QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP INNER JOIN DICOM_REQUESTED_PROC ON "
                         "DICOM_SCHEDULED_PROC_STEP.REQUESTED_PROC_ID = DICOM_REQUESTED_PROC.ID SET "
                         "DICOM_SCHEDULED_PROC_STEP.STEP_STATUS = :status WHERE "
                         "DICOM_REQUESTED_PROC.ACCESSION_NUMBER = :accession_number");
    return DAOUtils::runOwnStatement(sql,
                                     {"MWLDAO: Error during updating Scheduled Step status. Cannot open connection",
                                      "MWLDAO: Error during updating Scheduled Step status. Cannot execute query"},
                                     DAOUtils::namedBinder({{QStringLiteral(":status"), status},
                                                            {QStringLiteral(":accession_number"), accessionNumber}}));
}

bool MWLDAO::updateStepStartDateTime(qint64 stepId, const QString& dateTime, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Update Scheduled Step start datetime. Step ID " << stepId;
    return runNamed(QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET PERFORMED_START_DATETIME = :date WHERE "
                                   "DICOM_SCHEDULED_PROC_STEP.id = :id"),
                    QStringLiteral("update Scheduled Step start datetime"),
                    {{QStringLiteral(":date"), dateTime}, {QStringLiteral(":id"), stepId}}, std::move(connection));
}

bool MWLDAO::removeProcedureByStudyUid(const QString& studyUid)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Removing Requested Procedure with StudyUID " << studyUid;
    return DAOUtils::runOwnStatement(QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = :study_uid"),
                                     {"MWLDAO: Cannot open connection",
                                      "MWLDAO: Error during removing Requested Procedure. Cannot execute query",
                                      "MWLDAO: Removing Requested Procedure time: "},
                                     bindOne(":study_uid", studyUid));
}

bool MWLDAO::removeStep(int stepId)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Removing Scheduled Step with ID " << stepId;
    return DAOUtils::runOwnStatement(QStringLiteral("DELETE FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = :step_id"),
                                     {"MWLDAO: Error during removing Scheduled Step. Cannot open connection",
                                      "MWLDAO: Error during removing Scheduled Step. Cannot execute query",
                                      "MWLDAO: Removing Scheduled Step time: "},
                                     bindOne(":step_id", stepId));
}

bool MWLDAO::removeCompleted()
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Removing completed Scheduled Procedure Steps";
    // A step a modality reported running with the DICOM term ("IN PROGRESS") is running too, and the
    // procedure rows of UPS workitems have no scheduled steps but are still in use.
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE ID NOT IN (SELECT REQUESTED_PROC_ID FROM "
                       "DICOM_SCHEDULED_PROC_STEP WHERE STEP_STATUS IN ('SCHEDULED', 'IN_PROGRESS', 'IN PROGRESS')) "
                       "AND ID NOT IN (SELECT REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE "
                       "REQUESTED_PROCEDURE_ID IS NOT NULL)"),
        {"MWLDAO: Error during removing completed Scheduled Procedure Steps. Cannot open connection",
         "MWLDAO: Error during removing completed Scheduled Procedure Steps. Cannot execute query",
         "MWLDAO: Removing completed Scheduled Procedure Steps time: "},
        DAOUtils::QueryBinder());
}

bool MWLDAO::findProcedureIdByStudyUid(const QString& studyUid, bool& found)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Find Requested Procedure by StudyUID " << studyUid;
    return DAOUtils::runOwnStatement(QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = :study_uid"),
                                     {"MWLDAO: Error during find Requested Procedure. Cannot open connection",
                                      "MWLDAO: Error during find Requested Procedure. Cannot execute query",
                                      "MWLDAO: Find Requested Procedure time: "},
                                     bindOne(":study_uid", studyUid), foundReader(found));
}

bool MWLDAO::findStep(const QString& studyUid, int stepId, bool& found)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Find Scheduled Step by ID " << stepId
                                    << " and Requested Procedure StudyUID " << studyUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT rp.ID FROM DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON rp.ID = "
                       "sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :study_uid AND sps.ID = :step_id"),
        {"MWLDAO: Error during find Scheduled Step. Cannot open connection",
         "MWLDAO: Error during find Scheduled Step. Cannot execute query", "MWLDAO: Find Scheduled Step time: "},
        DAOUtils::namedBinder({{QStringLiteral(":study_uid"), studyUid}, {QStringLiteral(":step_id"), stepId}}),
        foundReader(found));
}

bool MWLDAO::countStepsByStudyUid(const QString& studyUid, int& count)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT COUNT(*) AS step_count FROM DICOM_SCHEDULED_PROC_STEP sps INNER JOIN "
                       "DICOM_REQUESTED_PROC rp ON rp.ID = sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :study_uid"),
        {"MWLDAO: Error during selecting count of Scheduled Steps. Cannot open connection",
         "MWLDAO: Error during selecting count of Scheduled Steps. Cannot execute query"},
        bindOne(":study_uid", studyUid), DAOUtils::firstIntReader(count, -1));
}

bool MWLDAO::selectSteps(const QString& studyUid, QVector<ScheduledProcedureStep>& steps,
                         QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Select Scheduled Steps by Procedure UID " << studyUid;
    return runNamed(QStringLiteral("SELECT ") + WorklistRows::stepColumns()
                        + QStringLiteral("FROM DICOM_SCHEDULED_PROC_STEP AS sps INNER JOIN DICOM_REQUESTED_PROC AS rp "
                                         "ON rp.ID = sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :procedure_uid"),
                    QStringLiteral("Select Scheduled Steps"), {{QStringLiteral(":procedure_uid"), studyUid}},
                    std::move(connection),
                    [&steps](const SqlColumns& row) { steps.push_back(WorklistRows::readStep(row)); });
}

bool MWLDAO::selectStep(int stepId, ScheduledProcedureStep& step, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Select Scheduled Step by ID " << stepId;
    bool first = true;
    return runNamed(QStringLiteral("SELECT ") + WorklistRows::stepColumns()
                        + QStringLiteral("FROM DICOM_SCHEDULED_PROC_STEP sps WHERE sps.ID = :id"),
                    QStringLiteral("selecting Scheduled Step"), {{QStringLiteral(":id"), stepId}},
                    std::move(connection), [&](const SqlColumns& row) {
                        if (first)
                            step = WorklistRows::readStep(row);
                        first = false;
                    });
}

bool MWLDAO::selectStepStatus(const QString& studyUid, int stepId, QString& status,
                              QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Select scheduled step status by id " << stepId
                                    << " and requested procedure uid" << studyUid;
    if (studyUid.isEmpty()) {
        logError(LogModuleTag::Storage) << "MWLDAO: Select scheduled step status. Cannot find with empty study UID";
        return false;
    }
    AttributeMap study;
    study.insert(AttributeKey::StudyInstanceUid, studyUid);
    QStringList binds;
    const QString condition = worklistWhereClause(study, binds, false);
    QVector<QVariant> values{stepId};
    for (const QString& value : binds)
        values << value;
    const QString operation = QStringLiteral("Select scheduled step status");
    const QSharedPointer<SqlConnection> holder = mwlHeld(std::move(connection));
    QSqlQuery query;
    if (!executePositionalQuery(QStringLiteral("SELECT STEP_STATUS FROM DICOM_REQUESTED_PROC rp INNER JOIN "
                                               "DICOM_SCHEDULED_PROC_STEP sps ON rp.ID = sps.REQUESTED_PROC_ID WHERE "
                                               "sps.ID = ? %1 ")
                                    .arg(condition),
                                operation, values, query, holder))
        return false;
    return readQueryRows(query, operation, [&status](const SqlColumns& row) { status = row.text("STEP_STATUS"); });
}

bool MWLDAO::selectStepStatusByProcedureId(int procedureId, int stepId, QString& status,
                                           QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Select scheduled step status by id " << stepId
                                    << " and requested procedure id" << procedureId;
    bool first = true;
    return runNamed(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP sps WHERE sps.ID = :stepID AND "
                                   "sps.REQUESTED_PROC_ID = :procID"),
                    QStringLiteral("select scheduled step status"),
                    {{QStringLiteral(":procID"), procedureId}, {QStringLiteral(":stepID"), stepId}},
                    std::move(connection), [&](const SqlColumns& row) {
                        if (first)
                            status = row.text("STEP_STATUS");
                        first = false;
                    });
}

bool MWLDAO::searchProcedures(const AttributeMap& filter, QVector<ScheduledProceduresWorklist>& procedures, int* total,
                              int limit, int offset, const QString& sortKey, bool ascending,
                              QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Trying search Requested Procedures";
    const SearchParts parts = searchParts(filter, total != nullptr, sortKey, ascending);
    const QString orderBy = groupedOrderBy(sortKey, ascending);
    const QString aggregate = mwlIsPostgres() ? QStringLiteral("STRING_AGG(DISTINCT STEP_STATUS, ',')")
                                              : QStringLiteral("GROUP_CONCAT(DISTINCT STEP_STATUS)");
    const QString sql
        = QStringLiteral("SELECT %1") + WorklistRows::procedureColumns()
        + QStringLiteral(
              ", (SELECT %2 FROM DICOM_SCHEDULED_PROC_STEP  WHERE REQUESTED_PROC_ID = rp.ID) AS rp_statuses  %3")
        + fromProceduresWithSteps + QStringLiteral("%4 GROUP BY rp_id %5 LIMIT ? OFFSET ?");
    const bool found = ProcedureSearch::run(
        sql.arg(parts.total.calcFoundRows, aggregate, parts.total.countColumn, parts.where, orderBy), parts.binds,
        limit, offset, total, std::move(connection), mwlPrefix, [&procedures](const SqlColumns& row) {
            ScheduledProceduresWorklist procedure;
            WorklistRows::readProcedure(row, procedure);
            procedure.stepStatus = row.text("rp_statuses").split(QLatin1Char(','));
            procedures.push_back(procedure);
        });
    logTrace(LogModuleTag::Storage) << "MWLDAO: Requested Procedures were selected. Count: " << procedures.size();
    return found;
}

bool MWLDAO::search(const AttributeMap& filter, QVector<ScheduledProceduresWorklist>& procedures, int* total, int limit,
                    int offset, const QString& sortKey, bool ascending, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MWLDAO: Trying search Requested Procedures";
    const SearchParts parts = searchParts(filter, total != nullptr, sortKey, ascending);
    const QString sql = (QStringLiteral("SELECT %1") + WorklistRows::procedureColumns() + QStringLiteral(",")
                         + WorklistRows::stepColumns() + QStringLiteral("%2") + fromProceduresWithSteps
                         + QStringLiteral("%3 %4 LIMIT ? OFFSET ?"))
                            .arg(parts.total.calcFoundRows, parts.total.countColumn, parts.where, parts.orderBy);
    logTrace(LogModuleTag::Storage) << "MWLDAO: Selecting Requested Procedures query: " << sql;
    const bool found = ProcedureSearch::run(sql, parts.binds, limit, offset, total, std::move(connection), mwlPrefix,
                                            [&procedures](const SqlColumns& row) {
                                                ScheduledProceduresWorklist procedure;
                                                WorklistRows::readProcedure(row, procedure);
                                                procedure.steps.push_back(WorklistRows::readStep(row));
                                                procedures.push_back(procedure);
                                            });
    logTrace(LogModuleTag::Storage) << "MWLDAO: Requested Procedures were found. Count: " << procedures.size();
    return found;
}

bool MWLDAO::findById(ScheduledProceduresWorklist& procedure, quint64 procedureId,
                      QSharedPointer<SqlConnection> connection)
{
    connection = mwlHeld(std::move(connection));
    const bool ownTransaction = !connection->inTransaction();
    if (ownTransaction && !connection->transaction()) {
        logError(LogModuleTag::Storage) << "MWLDAO: Cannot start transaction for find MWL";
        return false;
    }
    bool first = true;
    const bool found = runNamed(
        QStringLiteral("SELECT ") + WorklistRows::procedureColumns() + QStringLiteral(",") + WorklistRows::stepColumns()
            + fromProceduresWithSteps + QStringLiteral("WHERE rp.ID = :id"),
        QStringLiteral("find MWL"), {{QStringLiteral(":id"), procedureId}}, connection, [&](const SqlColumns& row) {
            if (!first)
                return;
            first = false;
            WorklistRows::readProcedure(row, procedure);
            procedure.steps.push_back(WorklistRows::readStep(row));
        });
    if (!found)
        return false;
    if (ownTransaction)
        connection->commit();
    return true;
}
