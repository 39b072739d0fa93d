#include "db/MWLDAO.h"
#include "db/DAOUtils.h"

#include "core/logging/LogStream.h"
#include "db/MPPSDAO.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"
#include "db/WorklistRows.h"

#include <functional>

namespace {

using MwlValues = QHash<QString, QVariant>;

// Every row of the statement, read by `read`.
template <typename Row>
DbResult<QVector<Row>> mwlSelectRows(SqlConnection& connection, const QString& sql, const SqlStatement::Binder& bind,
                                     const std::function<Row(const SqlColumns&)>& read, const QString& attempted)
{
    return SqlStatement::selectRows<Row>(connection, sql, bind, read, attempted);
}

// The first row of the statement; not found without one.
template <typename Row>
DbResult<Row> mwlSelectFirst(SqlConnection& connection, const QString& sql, const MwlValues& values,
                             const std::function<Row(const SqlColumns&)>& read, const QString& attempted)
{
    const DbResult<QVector<Row>> rows
        = mwlSelectRows<Row>(connection, sql, SqlStatement::named(values), read, attempted);
    if (!rows)
        return rows.template passOn<Row>();
    if (rows->isEmpty())
        return DbResult<Row>::notFound();
    return rows->first();
}

DbStatus mwlExecute(SqlConnection& connection, const QString& sql, const MwlValues& values, const QString& attempted)
{
    return SqlStatement::execute(connection, sql, SqlStatement::named(values), attempted);
}

// The id of the row the insert makes.
DbResult<int> mwlInsert(SqlConnection& connection, const QString& sql, const MwlValues& values,
                        const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, SqlStatement::named(values), attempted);
    if (!run)
        return run.passOn<int>();
    const DbResult<qint64> id = SqlStatement::insertedId(**run, attempted);
    return id ? DbResult<int>(int(*id)) : id.passOn<int>();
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

const QString fromProceduresWithSteps = QStringLiteral(
    " FROM DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON rp.ID = sps.REQUESTED_PROC_ID ");

// The search statement pieces every paged search shares.
struct SearchParts {
    ProcedureSearch::TotalPieces total;
    QString where;
    QString orderBy;
    QStringList binds;
};

SearchParts searchParts(SqlConnection& connection, const AttributeMap& filter, bool totalWanted, const QString& sortKey,
                        bool ascending)
{
    SearchParts parts;
    parts.total = ProcedureSearch::totalPieces(connection, totalWanted);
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

QString readStepStatus(const SqlColumns& row)
{
    return row.text("STEP_STATUS");
}

DbStatus insertProcedureRows(SqlConnection& connection, ScheduledProceduresWorklist& procedure)
{
    const DbResult<int> procedureId
        = mwlInsert(connection, WorklistRows::insertProcedureSql(), WorklistRows::procedureValues(procedure),
                    QStringLiteral("inserting requested procedure of study %1").arg(procedure.studyUid));
    if (!procedureId)
        return procedureId.passOn<void>();
    QVector<ScheduledProcedureStep> stored;
    for (const ScheduledProcedureStep& step : procedure.steps) {
        const DbResult<int> stepId
            = mwlInsert(connection, mwlInsertStepSql, stepValues(*procedureId, step),
                        QStringLiteral("inserting a step of requested procedure %1").arg(*procedureId));
        if (!stepId)
            return stepId.passOn<void>();
        stored.push_back(step);
        stored.back().id = *stepId;
    }
    procedure.id = *procedureId;
    procedure.steps = stored;
    return {};
}

}  // namespace

DbStatus MWLDAO::insert(SqlConnection& connection, ScheduledProceduresWorklist& procedure)
{
    // A transaction of the caller's decides for these rows too.
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return transaction.begun();
    ScheduledProceduresWorklist written = procedure;
    const DbStatus inserted = insertProcedureRows(connection, written);
    if (!inserted)
        return inserted;
    const DbStatus committed = transaction.commit();
    if (!committed)
        return committed;
    procedure = written;
    return {};
}

DbStatus MWLDAO::updateStepStatus(SqlConnection& connection, int stepId, const QString& status)
{
    return mwlExecute(connection,
                      QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = :status WHERE ID = :id"),
                      {{QStringLiteral(":status"), status}, {QStringLiteral(":id"), stepId}},
                      QStringLiteral("setting the status of scheduled step %1 to %2").arg(stepId).arg(status));
}

DbStatus MWLDAO::resetStep(SqlConnection& connection, const QString& studyUid, int stepId)
{
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return transaction.begun();
    const DbResult<QString> status = selectStepStatus(connection, studyUid, stepId);
    if (!status)
        return status.passOn<void>();
    if (*status == StepStatus::InProgress) {
        const DbStatus removed = MPPSDAO::removeByStepId(connection, stepId);
        if (!removed)
            return removed;
    }
    const DbStatus updated = updateStepStatus(connection, stepId, StepStatus::Scheduled);
    if (!updated)
        return updated;
    return transaction.commit();
}

DbStatus MWLDAO::updateStepStatusByAccessionNumber(SqlConnection& connection, const QString& accessionNumber,
                                                   const QString& status)
{
    const QString sql = ProcedureSearch::isPostgres(connection)
        ? QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = :status FROM DICOM_REQUESTED_PROC WHERE "
                         "DICOM_SCHEDULED_PROC_STEP.requested_proc_id = DICOM_REQUESTED_PROC.id and "
                         "DICOM_REQUESTED_PROC.ACCESSION_NUMBER = :accession_number")
        : QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP INNER JOIN DICOM_REQUESTED_PROC ON "
                         "DICOM_SCHEDULED_PROC_STEP.REQUESTED_PROC_ID = DICOM_REQUESTED_PROC.ID SET "
                         "DICOM_SCHEDULED_PROC_STEP.STEP_STATUS = :status WHERE "
                         "DICOM_REQUESTED_PROC.ACCESSION_NUMBER = :accession_number");
    return mwlExecute(
        connection, sql, {{QStringLiteral(":status"), status}, {QStringLiteral(":accession_number"), accessionNumber}},
        QStringLiteral("setting the status of the steps of accession number %1 to %2").arg(accessionNumber, status));
}

DbStatus MWLDAO::updateStepStartDateTime(SqlConnection& connection, qint64 stepId, const QString& dateTime)
{
    return mwlExecute(connection,
                      QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET PERFORMED_START_DATETIME = :date WHERE "
                                     "DICOM_SCHEDULED_PROC_STEP.id = :id"),
                      {{QStringLiteral(":date"), dateTime}, {QStringLiteral(":id"), stepId}},
                      QStringLiteral("setting the start time of scheduled step %1").arg(stepId));
}

DbStatus MWLDAO::removeProcedureByStudyUid(SqlConnection& connection, const QString& studyUid)
{
    return mwlExecute(connection, QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = :study_uid"),
                      {{QStringLiteral(":study_uid"), studyUid}},
                      QStringLiteral("removing the requested procedure of study %1").arg(studyUid));
}

DbStatus MWLDAO::removeStep(SqlConnection& connection, int stepId)
{
    return mwlExecute(connection, QStringLiteral("DELETE FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = :step_id"),
                      {{QStringLiteral(":step_id"), stepId}}, QStringLiteral("removing scheduled step %1").arg(stepId));
}

DbStatus MWLDAO::lockProcedureByStudyUid(SqlConnection& connection, const QString& studyUid)
{
    const DbResult<int> locked = mwlSelectFirst<int>(
        connection, QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = :study_uid FOR UPDATE"),
        {{QStringLiteral(":study_uid"), studyUid}}, [](const SqlColumns& row) { return row.number("ID"); },
        QStringLiteral("locking the requested procedure of study %1").arg(studyUid));
    return locked ? DbStatus() : locked.passOn<void>();
}

DbStatus MWLDAO::removeCompleted(SqlConnection& connection)
{
    // A step a modality reported running with the DICOM term ("IN PROGRESS") is running too, and the
    // procedure rows of UPS workitems have no scheduled steps but are still in use.
    return mwlExecute(
        connection,
        QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE ID NOT IN (SELECT REQUESTED_PROC_ID FROM "
                       "DICOM_SCHEDULED_PROC_STEP WHERE STEP_STATUS IN ('SCHEDULED', 'IN_PROGRESS', 'IN PROGRESS')) "
                       "AND ID NOT IN (SELECT REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE "
                       "REQUESTED_PROCEDURE_ID IS NOT NULL)"),
        {}, QStringLiteral("removing completed requested procedures"));
}

DbResult<int> MWLDAO::findProcedureIdByStudyUid(SqlConnection& connection, const QString& studyUid)
{
    return mwlSelectFirst<int>(
        connection, QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = :study_uid"),
        {{QStringLiteral(":study_uid"), studyUid}}, [](const SqlColumns& row) { return row.number("ID"); },
        QStringLiteral("finding the requested procedure of study %1").arg(studyUid));
}

DbStatus MWLDAO::findStep(SqlConnection& connection, const QString& studyUid, int stepId)
{
    const DbResult<int> found = mwlSelectFirst<int>(
        connection,
        QStringLiteral("SELECT rp.ID FROM DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON rp.ID = "
                       "sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :study_uid AND sps.ID = :step_id"),
        {{QStringLiteral(":study_uid"), studyUid}, {QStringLiteral(":step_id"), stepId}},
        [](const SqlColumns& row) { return row.number("ID"); },
        QStringLiteral("finding scheduled step %1 of study %2").arg(stepId).arg(studyUid));
    return found ? DbStatus() : found.passOn<void>();
}

DbResult<int> MWLDAO::countStepsByStudyUid(SqlConnection& connection, const QString& studyUid)
{
    const DbResult<int> count = mwlSelectFirst<int>(
        connection,
        QStringLiteral("SELECT COUNT(*) AS step_count FROM DICOM_SCHEDULED_PROC_STEP sps INNER JOIN "
                       "DICOM_REQUESTED_PROC rp ON rp.ID = sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :study_uid"),
        {{QStringLiteral(":study_uid"), studyUid}}, [](const SqlColumns& row) { return row.number("step_count"); },
        QStringLiteral("counting the scheduled steps of study %1").arg(studyUid));
    return count.isNotFound() ? DbResult<int>(0) : count;
}

DbResult<QVector<ScheduledProcedureStep>> MWLDAO::selectSteps(SqlConnection& connection, const QString& studyUid)
{
    return mwlSelectRows<ScheduledProcedureStep>(
        connection,
        QStringLiteral("SELECT ") + WorklistRows::stepColumns()
            + QStringLiteral("FROM DICOM_SCHEDULED_PROC_STEP AS sps INNER JOIN DICOM_REQUESTED_PROC AS rp "
                             "ON rp.ID = sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :procedure_uid"),
        SqlStatement::named({{QStringLiteral(":procedure_uid"), studyUid}}), WorklistRows::readStep,
        QStringLiteral("selecting the scheduled steps of study %1").arg(studyUid));
}

DbResult<ScheduledProcedureStep> MWLDAO::selectStep(SqlConnection& connection, int stepId)
{
    return mwlSelectFirst<ScheduledProcedureStep>(
        connection,
        QStringLiteral("SELECT ") + WorklistRows::stepColumns()
            + QStringLiteral("FROM DICOM_SCHEDULED_PROC_STEP sps WHERE sps.ID = :id"),
        {{QStringLiteral(":id"), stepId}}, WorklistRows::readStep,
        QStringLiteral("selecting scheduled step %1").arg(stepId));
}

DbResult<QString> MWLDAO::selectStepStatus(SqlConnection& connection, const QString& studyUid, int stepId)
{
    // An empty key would match every study.
    if (studyUid.isEmpty())
        return DbResult<QString>::notFound();
    AttributeMap study;
    study.insert(AttributeKey::StudyInstanceUid, studyUid);
    QStringList binds;
    const QString condition = worklistWhereClause(study, binds, false);
    QVector<QVariant> values{stepId};
    for (const QString& value : binds)
        values << value;
    const DbResult<QVector<QString>> statuses = mwlSelectRows<QString>(
        connection,
        QStringLiteral("SELECT STEP_STATUS FROM DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON "
                       "rp.ID = sps.REQUESTED_PROC_ID WHERE sps.ID = ? %1 ")
            .arg(condition),
        SqlStatement::positional(values), readStepStatus,
        QStringLiteral("selecting the status of scheduled step %1 of study %2").arg(stepId).arg(studyUid));
    if (!statuses)
        return statuses.passOn<QString>();
    if (statuses->isEmpty())
        return DbResult<QString>::notFound();
    return statuses->last();
}

DbResult<QString> MWLDAO::selectStepStatusByProcedureId(SqlConnection& connection, int procedureId, int stepId)
{
    return mwlSelectFirst<QString>(
        connection,
        QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP sps WHERE sps.ID = :stepID AND "
                       "sps.REQUESTED_PROC_ID = :procID"),
        {{QStringLiteral(":procID"), procedureId}, {QStringLiteral(":stepID"), stepId}}, readStepStatus,
        QStringLiteral("selecting the status of scheduled step %1 of requested procedure %2")
            .arg(stepId)
            .arg(procedureId));
}

DbResult<MWLDAO::Found> MWLDAO::searchProcedures(SqlConnection& connection, const AttributeMap& filter,
                                                 const ProcedureSearch::Page& page, const QString& sortKey,
                                                 bool ascending)
{
    const SearchParts parts = searchParts(connection, filter, page.withTotal, sortKey, ascending);
    const QString orderBy = groupedOrderBy(sortKey, ascending);
    const QString aggregate = ProcedureSearch::isPostgres(connection)
        ? QStringLiteral("STRING_AGG(DISTINCT STEP_STATUS, ',')")
        : QStringLiteral("GROUP_CONCAT(DISTINCT STEP_STATUS)");
    const QString sql
        = QStringLiteral("SELECT %1") + WorklistRows::procedureColumns()
        + QStringLiteral(
              ", (SELECT %2 FROM DICOM_SCHEDULED_PROC_STEP  WHERE REQUESTED_PROC_ID = rp.ID) AS rp_statuses  %3")
        + fromProceduresWithSteps + QStringLiteral("%4 GROUP BY rp_id %5 LIMIT ? OFFSET ?");
    Found found;
    const DbResult<int> total = ProcedureSearch::run(
        connection, sql.arg(parts.total.calcFoundRows, aggregate, parts.total.countColumn, parts.where, orderBy),
        parts.binds, page, [&found](const SqlColumns& row) {
            ScheduledProceduresWorklist procedure;
            WorklistRows::readProcedure(row, procedure);
            procedure.stepStatus = row.text("rp_statuses").split(QLatin1Char(','));
            found.records.push_back(procedure);
        });
    if (!total)
        return total.passOn<Found>();
    found.total = *total;
    logTrace(LogModuleTag::Storage) << "Worklist: requested procedures found: " << found.records.size();
    return found;
}

DbResult<MWLDAO::Found> MWLDAO::search(SqlConnection& connection, const AttributeMap& filter,
                                       const ProcedureSearch::Page& page, const QString& sortKey, bool ascending)
{
    const SearchParts parts = searchParts(connection, filter, page.withTotal, sortKey, ascending);
    const QString sql = (QStringLiteral("SELECT %1") + WorklistRows::procedureColumns() + QStringLiteral(",")
                         + WorklistRows::stepColumns() + QStringLiteral("%2") + fromProceduresWithSteps
                         + QStringLiteral("%3 %4 LIMIT ? OFFSET ?"))
                            .arg(parts.total.calcFoundRows, parts.total.countColumn, parts.where, parts.orderBy);
    logTrace(LogModuleTag::Storage) << "Worklist: searching scheduled steps: " << sql;
    Found found;
    const DbResult<int> total
        = ProcedureSearch::run(connection, sql, parts.binds, page, [&found](const SqlColumns& row) {
              ScheduledProceduresWorklist procedure;
              WorklistRows::readProcedure(row, procedure);
              procedure.steps.push_back(WorklistRows::readStep(row));
              found.records.push_back(procedure);
          });
    if (!total)
        return total.passOn<Found>();
    found.total = *total;
    logTrace(LogModuleTag::Storage) << "Worklist: scheduled steps found: " << found.records.size();
    return found;
}

DbResult<ScheduledProceduresWorklist> MWLDAO::findById(SqlConnection& connection, quint64 procedureId)
{
    return mwlSelectFirst<ScheduledProceduresWorklist>(
        connection,
        QStringLiteral("SELECT ") + WorklistRows::procedureColumns() + QStringLiteral(",") + WorklistRows::stepColumns()
            + fromProceduresWithSteps + QStringLiteral("WHERE rp.ID = :id"),
        {{QStringLiteral(":id"), procedureId}},
        [](const SqlColumns& row) {
            ScheduledProceduresWorklist procedure;
            WorklistRows::readProcedure(row, procedure);
            procedure.steps.push_back(WorklistRows::readStep(row));
            return procedure;
        },
        QStringLiteral("finding requested procedure %1").arg(procedureId));
}
