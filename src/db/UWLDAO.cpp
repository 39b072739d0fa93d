#include "db/UWLDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/ProcedureSearch.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "db/WorklistRows.h"

#include <QDateTime>

namespace {

using UwlValues = QHash<QString, QVariant>;

const char* const uwlPrefix = "UWLDAO: ";

const QString uwlInsertStepSql = QStringLiteral(
    "INSERT  INTO  UNIFIED_PROCEDURE_STEP ( REQUESTED_PROCEDURE_ID,  READINESS_STATE,  STEP_STATUS,  PRIORITY,  "
    "INSTANCE_UID,  STEP_DESCRIPTION,  PERFORMER_NAME,  PERFORMER_ORGANIZATION,  START_DATE,  START_TIME,  "
    "UPDATE_DATE,  UPDATE_TIME,  FINISH_DATE,  FINISH_TIME,  UPCS_CODE_VALUE,  UPCS_CODING_SCHEME_VERSION,  "
    "UPCS_CODING_SCHEME_DESIGNATOR,  UPCS_CODE_MEANING,  WORKLIST_LABEL,  RP_ID,  PERFORMED_START_DATE,  "
    "PERFORMED_START_TIME) VALUES (:requested_procedure_id, :readiness_state, "
    ":step_status, :priority, :instance_uid, :step_description, :performer_name, :performer_organization, "
    ":start_date, :start_time, :update_date, :update_time, :finish_date, :finish_time, :upcs_code_value, "
    ":upcs_coding_scheme_version, :upcs_coding_scheme_designator, :upcs_code_meaning, :worklist_label, :rp_id, "
    ":performed_start_date, :performed_start_time)");

const QString updateProcedureSql = QStringLiteral(
    "UPDATE  DICOM_REQUESTED_PROC SET  PATIENT_ID = :patient_id,  PID = :pid,  PATIENT_NAME = :patient_name,  "
    "PATIENT_SEX = :patient_sex,  PATIENT_DOB = :patient_dob,  PATIENT_WEIGHT = :patient_weight,  "
    "PREGNANCY_STATUS = :pregnancy_status,  ACCESSION_NUMBER = :accession_number,  ADMISSION_ID = :admission_id,  "
    "PROC_DESCRIPTION = :proc_description,  RPCS_CODE_VALUE = :rpcs_code_value,  "
    "RPCS_CODING_SCHEME_VERSION = :rpcs_coding_scheme_version,  "
    "RPCS_CODING_SCHEME_DESIGNATOR = :rpcs_coding_scheme_designator,  RPCS_CODE_MEANING = :rpcs_code_meaning "
    "WHERE  ID = (SELECT REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = :instance_uid)");

const QString updateStepSql = QStringLiteral(
    "UPDATE  UNIFIED_PROCEDURE_STEP SET  READINESS_STATE = :readiness_state,  PRIORITY = :priority,  "
    "STEP_DESCRIPTION = :step_description,  PERFORMER_NAME = :performer_name,  "
    "PERFORMER_ORGANIZATION = :performer_organization,  START_DATE = :start_date,  START_TIME = :start_time,  "
    "UPDATE_DATE = :update_date,  UPDATE_TIME = :update_time,  FINISH_DATE = :finish_date,  "
    "FINISH_TIME = :finish_time,  UPCS_CODE_VALUE = :upcs_code_value,  "
    "UPCS_CODING_SCHEME_VERSION = :upcs_coding_scheme_version,  "
    "UPCS_CODING_SCHEME_DESIGNATOR = :upcs_coding_scheme_designator,  UPCS_CODE_MEANING = :upcs_code_meaning,  "
    "WORKLIST_LABEL = :worklist_label,  RP_ID = :rp_id,  PERFORMED_START_DATE = :performed_start_date,  "
    "PERFORMED_START_TIME = :performed_start_time "
    "WHERE  INSTANCE_UID = :instance_uid");

const QString stepColumns = QStringLiteral(
    " ups.ID AS ups_id,  ups.READINESS_STATE AS readiness_state,  ups.STEP_STATUS AS step_status,  "
    "ups.PRIORITY AS priority,  ups.INSTANCE_UID AS instance_uid,  ups.TRANSACTION_UID AS transaction_uid,  "
    "ups.STEP_DESCRIPTION AS step_description,  ups.PERFORMER_NAME AS performer_name,  "
    "ups.PERFORMER_ORGANIZATION AS performer_organization,  ups.START_DATE AS start_date,  "
    "ups.START_TIME AS start_time,  ups.UPDATE_DATE AS update_date,  ups.UPDATE_TIME AS update_time,  "
    "ups.FINISH_DATE AS finish_date,  ups.FINISH_TIME AS finish_time,  ups.UPCS_CODE_VALUE AS upcs_code_value,  "
    "ups.UPCS_CODING_SCHEME_VERSION AS upcs_coding_scheme_version,  "
    "ups.UPCS_CODING_SCHEME_DESIGNATOR AS upcs_coding_scheme_designator,  "
    "ups.UPCS_CODE_MEANING AS upcs_code_meaning,  ups.WORKLIST_LABEL AS worklist_label,  ups.RP_ID AS ups_rp_id,  "
    "ups.PERFORMED_START_DATE AS performed_start_date,  ups.PERFORMED_START_TIME AS performed_start_time,  "
    "ups.DRCS_CODE_VALUE AS drcs_code_value,  ups.DRCS_CODING_SCHEME_VERSION AS drcs_coding_scheme_version,  "
    "ups.DRCS_CODING_SCHEME_DESIGNATOR AS drcs_coding_scheme_designator,  "
    "ups.DRCS_CODE_MEANING AS drcs_code_meaning ");

// The step's attributes that an insert and an update write.
UwlValues stepAttributeValues(const UnifiedProcedureStep& step)
{
    return {
        {QStringLiteral(":readiness_state"), step.readinessState},
        {QStringLiteral(":priority"), step.priority},
        {QStringLiteral(":instance_uid"), step.instanceUid},
        {QStringLiteral(":step_description"), step.stepDescription},
        {QStringLiteral(":performer_name"), step.performerName},
        {QStringLiteral(":performer_organization"), step.performerOrganization},
        {QStringLiteral(":start_date"), step.startDate},
        {QStringLiteral(":start_time"), step.startTime},
        {QStringLiteral(":update_date"), step.updateDate},
        {QStringLiteral(":update_time"), step.updateTime},
        {QStringLiteral(":finish_date"), step.finishDate},
        {QStringLiteral(":finish_time"), step.finishTime},
        {QStringLiteral(":upcs_code_value"), step.upcsCodeValue},
        {QStringLiteral(":upcs_coding_scheme_version"), step.upcsCodingSchemeVersion},
        {QStringLiteral(":upcs_coding_scheme_designator"), step.upcsCodingSchemeDesignator},
        {QStringLiteral(":upcs_code_meaning"), step.upcsCodeMeaning},
        {QStringLiteral(":worklist_label"), step.worklistLabel},
        // Never null once written, so that a stored ID reads apart from one never kept.
        {QStringLiteral(":rp_id"), step.requestedProcedureId.isNull() ? QStringLiteral("") : step.requestedProcedureId},
        {QStringLiteral(":performed_start_date"), step.performedStartDate},
        {QStringLiteral(":performed_start_time"), step.performedStartTime},
    };
}

UnifiedProcedureStep uwlReadStep(const SqlColumns& row)
{
    UnifiedProcedureStep step;
    step.id = row.number("ups_id");
    step.readinessState = row.text("readiness_state");
    step.status = row.text("step_status");
    step.priority = row.text("priority");
    step.instanceUid = row.text("instance_uid");
    step.transactionUid = row.text("transaction_uid");
    step.stepDescription = row.text("step_description");
    step.performerName = row.text("performer_name");
    step.performerOrganization = row.text("performer_organization");
    step.startDate = row.text("start_date");
    step.startTime = row.text("start_time");
    step.updateDate = row.text("update_date");
    step.updateTime = row.text("update_time");
    step.finishDate = row.text("finish_date");
    step.finishTime = row.text("finish_time");
    step.upcsCodeValue = row.text("upcs_code_value");
    step.upcsCodingSchemeVersion = row.text("upcs_coding_scheme_version");
    step.upcsCodingSchemeDesignator = row.text("upcs_coding_scheme_designator");
    step.upcsCodeMeaning = row.text("upcs_code_meaning");
    step.worklistLabel = row.text("worklist_label");
    step.requestedProcedureId = row.text("ups_rp_id");
    step.performedStartDate = row.text("performed_start_date");
    step.performedStartTime = row.text("performed_start_time");
    step.drcsCodeValue = row.text("drcs_code_value");
    step.drcsCodingSchemeVersion = row.text("drcs_coding_scheme_version");
    step.drcsCodingSchemeDesignator = row.text("drcs_coding_scheme_designator");
    step.drcsCodeMeaning = row.text("drcs_code_meaning");
    return step;
}

DAOUtils::QueryBinder bindUid(const QString& instanceUid, UwlValues values = UwlValues())
{
    values.insert(QStringLiteral(":instance_uid"), instanceUid);
    return DAOUtils::namedBinder(values);
}

DAOUtils::RowReader anyRowReader(bool& found)
{
    return [&found](SqlConnection& connection) {
        found = connection.query().next();
        return true;
    };
}

DAOUtils::RowReader changedReader(bool& updated)
{
    return [&updated](SqlConnection& connection) {
        updated = connection.query().numRowsAffected() > 0;
        return true;
    };
}

// One statement on the connection of a transaction; the new row id (or 1 when none is wanted),
// 0 on failure.
int runInTransaction(const QString& sql, const QString& operation, const UwlValues& values,
                     const QSharedPointer<SqlConnection>& connection, bool wantId = false)
{
    QSqlQuery query;
    if (!executeNamedQuery(sql, operation, values, query, connection))
        return 0;
    if (!wantId)
        return 1;
    const int id = query.lastInsertId().toInt();
    if (id == 0)
        logWarn(LogModuleTag::Storage) << uwlPrefix << "Failure to " << operation << ". Cannot get last inserted ID";
    return id;
}

// Locks the step for the transaction when its owner is the given one (none: unowned).
bool lockOwnedStep(const QString& instanceUid, const QString& transactionUid,
                   const QSharedPointer<SqlConnection>& connection)
{
    const QString owner = transactionUid.isEmpty()
        ? QStringLiteral("TRANSACTION_UID IS NULL")
        : QStringLiteral("(TRANSACTION_UID IS NULL OR TRANSACTION_UID = :transaction_uid)");
    UwlValues values{{QStringLiteral(":instance_uid"), instanceUid}};
    if (!transactionUid.isEmpty())
        values.insert(QStringLiteral(":transaction_uid"), transactionUid);
    QSqlQuery query;
    const QString sql
        = QStringLiteral("SELECT ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = :instance_uid AND %1 FOR UPDATE")
              .arg(owner);
    if (!executeNamedQuery(sql, QStringLiteral("check Unified Procedure ownership"), values, query, connection))
        return false;
    if (query.next())
        return true;
    logError(LogModuleTag::Storage) << uwlPrefix << "Unified Procedure Worklist with transaction UID " << transactionUid
                                    << " has been not found";
    return false;
}

bool commit(const QSharedPointer<SqlConnection>& connection, const char* what)
{
    if (connection->commit())
        return true;
    logError(LogModuleTag::Storage) << uwlPrefix << "Cannot commit transaction while " << what;
    return false;
}

}  // namespace

QStringList upsAllowedPreviousStates(const QString& target)
{
    if (target == UpsState::InProgress)
        return {UpsState::Scheduled};
    if (target == UpsState::Canceled || target == UpsState::Completed)
        return {UpsState::InProgress};
    return {};
}

bool UWLDAO::insert(UnifiedProceduresWorklist& workitem)
{
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Inserting Requested Procedure";
    if (workitem.steps.size() != 1) {
        logError(LogModuleTag::Storage) << uwlPrefix << "Failure to insert Requested Procedure. "
                                        << (workitem.steps.isEmpty()
                                                ? "Steps in Requested Procedure can't be empty"
                                                : "Unified Procedure Worklist can't have more than one step in "
                                                  "Requested Procedure");
        return false;
    }
    const auto connection = QSharedPointer<SqlConnection>::create();
    if (!connection->isOpen() || !connection->transaction()) {
        DAOUtils::logError("UWLDAO: Failure to insert Requested Procedure. Cannot open connection", connection.data());
        return false;
    }
    const int procedureId
        = runInTransaction(WorklistRows::insertProcedureSql(), QStringLiteral("insert Requested Procedure"),
                           WorklistRows::procedureValues(workitem), connection, true);
    if (procedureId == 0)
        return false;
    UnifiedProcedureStep& step = workitem.step();
    if (step.status != UpsState::Scheduled) {
        logWarn(LogModuleTag::Storage) << uwlPrefix << "Status " << step.status
                                       << " is not allowed, when UPS creating. "
                                       << "For this instance will be used status SCHEDULED";
    }
    UwlValues values = stepAttributeValues(step);
    values.insert(QStringLiteral(":requested_procedure_id"), procedureId);
    values.insert(QStringLiteral(":step_status"), UpsState::Scheduled);
    const int stepId
        = runInTransaction(uwlInsertStepSql, QStringLiteral("insert Unified Procedure Step"), values, connection, true);
    if (stepId == 0 || !commit(connection, "inserting UPS"))
        return false;
    workitem.id = procedureId;
    step.id = stepId;
    return true;
}

bool UWLDAO::search(const AttributeMap& filter, QVector<UnifiedProceduresWorklist>& workitems, int* total, bool fuzzy,
                    int limit, int offset)
{
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Trying search Requested Procedures";
    const ProcedureSearch::TotalPieces totalPieces = ProcedureSearch::totalPieces(total != nullptr);
    QStringList binds;
    const QString where = upsWhereClause(filter, binds, fuzzy);
    const QString sql = QStringLiteral("SELECT %1 %2, %3 %4 FROM DICOM_REQUESTED_PROC rp INNER JOIN "
                                       "UNIFIED_PROCEDURE_STEP ups ON rp.ID = ups.REQUESTED_PROCEDURE_ID %5 "
                                       "LIMIT ? OFFSET ?")
                            .arg(totalPieces.calcFoundRows, WorklistRows::procedureColumns(), stepColumns,
                                 totalPieces.countColumn, where);
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Selecting Requested Procedures query: " << sql;
    const bool found = ProcedureSearch::run(sql, binds, limit, offset, total, nullptr, uwlPrefix,
                                            [&workitems](const SqlColumns& row) {
                                                UnifiedProceduresWorklist workitem;
                                                WorklistRows::readProcedure(row, workitem);
                                                workitem.setStep(uwlReadStep(row));
                                                workitems.append(workitem);
                                            });
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Requested Procedures were found. Count: " << workitems.size();
    return found;
}

bool UWLDAO::selectStep(const QString& instanceUid, UnifiedProcedureStep& step)
{
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Select Unified Step by UID " << instanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT %1 FROM UNIFIED_PROCEDURE_STEP ups WHERE ups.INSTANCE_UID = :instance_uid")
            .arg(stepColumns),
        {"UWLDAO: Failure to selecting UWLDAO Step. Cannot open connection",
         "UWLDAO: Failure to selecting Unified Procedure Step. Cannot execute query",
         "UWLDAO: Selecting Unified Procedure Step time: "},
        bindUid(instanceUid), [&step](SqlConnection& connection) {
            QSqlQuery& query = connection.query();
            if (!query.next())
                return true;
            const QString owner = step.transactionUid;
            step = uwlReadStep(SqlColumns(query));
            step.transactionUid = owner;
            return true;
        });
}

bool UWLDAO::findStepId(const QString& instanceUid, bool& found)
{
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Find Unified Step by UID " << instanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT   ups.ID FROM   UNIFIED_PROCEDURE_STEP ups WHERE   ups.INSTANCE_UID = :instance_uid"),
        {"UWLDAO: Error during find Unified Procedure Step. Cannot open connection",
         "UWLDAO: Error during find Unified Procedure Step. Cannot execute query",
         "UWLDAO: Find Unified Procedure Step time: "},
        bindUid(instanceUid), anyRowReader(found));
}

bool UWLDAO::selectStepStatus(const QString& instanceUid, QString& status)
{
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Select status of Unified Step by UID " << instanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT   ups.STEP_STATUS FROM   UNIFIED_PROCEDURE_STEP ups WHERE   ups.INSTANCE_UID = "
                       ":instance_uid"),
        {"UWLDAO: Failure to select status of Unified Procedure Step. Cannot open connection",
         "UWLDAO: Failure to select status of Unified Procedure Step. Cannot execute query",
         "UWLDAO: Select Unfied Procedure Step time: "},
        bindUid(instanceUid), [&status](SqlConnection& connection) {
            while (connection.query().next())
                status = connection.query().value(0).toString();
            return true;
        });
}

bool UWLDAO::updateStepStatus(const QString& instanceUid, const QString& status, bool& updated)
{
    updated = false;
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Update Unified Procedure Step status. Set status " << status
                                    << " for procedure with UID " << instanceUid;
    const QStringList allowed = upsAllowedPreviousStates(status);
    if (allowed.isEmpty()) {
        logWarn(LogModuleTag::Storage) << uwlPrefix << "Failure to update Unified Procedure Step status. Status "
                                       << status << " doesn't have any allowed transitions";
        return false;
    }
    // A performer's own end of the procedure stands; the moment of a cancellation is always now. The
    // time goes first: MySQL's later assignments see the earlier ones' values.
    const QString finish = status == UpsState::Completed
        ? QStringLiteral(", FINISH_TIME = CASE WHEN COALESCE(FINISH_DATE, '') = '' THEN :finish_time ELSE "
                         "FINISH_TIME END, FINISH_DATE = CASE WHEN COALESCE(FINISH_DATE, '') = '' THEN :finish_date "
                         "ELSE FINISH_DATE END")
        : status == UpsState::Canceled ? QStringLiteral(", FINISH_DATE = :finish_date, FINISH_TIME = :finish_time")
                                       : QString();
    const QDateTime now = QDateTime::currentDateTime();
    UwlValues values{{QStringLiteral(":status"), status},
                     {QStringLiteral(":allowed_transition_from"), allowed.join(QLatin1Char(','))}};
    if (!finish.isEmpty()) {
        values.insert(QStringLiteral(":finish_date"), now.toString(QStringLiteral("yyyyMMdd")));
        values.insert(QStringLiteral(":finish_time"), now.toString(QStringLiteral("HHmmss")));
    }
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET STEP_STATUS = :status%1 WHERE INSTANCE_UID = :instance_uid "
                       "AND STEP_STATUS IN (:allowed_transition_from)")
            .arg(finish),
        {"UWLDAO: Failure to update Unified Procedure Step status. Cannot open connection",
         "UWLDAO: Failure to update Unified Procedure Step status. Cannot execute query"},
        bindUid(instanceUid, values), changedReader(updated));
}

bool UWLDAO::setTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& updated)
{
    updated = false;
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Setup Transaction UID for " << instanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET TRANSACTION_UID = :transaction_uid WHERE "
                       "TRANSACTION_UID IS NULL AND INSTANCE_UID = :instance_uid"),
        {"UWLDAO: Failure to setup Transaction UID. Cannot open connection",
         "UWLDAO: Failure to setup Transaction UID. Cannot execute query"},
        bindUid(instanceUid, {{QStringLiteral(":transaction_uid"), transactionUid}}), changedReader(updated));
}

bool UWLDAO::checkOwnership(const QString& instanceUid, const QString& transactionUid, bool& owned)
{
    owned = false;
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Trying to check Unified Procedure ownership with Transaction UID "
                                    << transactionUid << " for UPS with UID: " << instanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT ups.ID FROM UNIFIED_PROCEDURE_STEP ups WHERE ups.INSTANCE_UID = :instance_uid AND "
                       "( ups.TRANSACTION_UID = :transaction_uid OR ups.TRANSACTION_UID IS NULL )"),
        {"UWLDAO: Failure to check Unified Procedure ownership. Cannot open connection",
         "UWLDAO: Failure to check Unified Procedure ownership. Cannot execute query"},
        bindUid(instanceUid, {{QStringLiteral(":transaction_uid"), transactionUid}}), anyRowReader(owned));
}

bool UWLDAO::update(const QString& instanceUid, const UnifiedProceduresWorklist& workitem)
{
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Updating Unified Procedure with UID " << instanceUid;
    const auto connection = QSharedPointer<SqlConnection>::create();
    if (!connection->isOpen() || !connection->transaction()) {
        DAOUtils::logError("UWLDAO: Failure to update Unified Procedure. Cannot open connection", connection.data());
        return false;
    }
    if (!lockOwnedStep(instanceUid, workitem.step().transactionUid, connection))
        return false;
    UwlValues procedure = WorklistRows::procedureValues(workitem);
    procedure.insert(QStringLiteral(":instance_uid"), instanceUid);
    UwlValues step = stepAttributeValues(workitem.step());
    step.insert(QStringLiteral(":instance_uid"), instanceUid);
    return runInTransaction(updateProcedureSql, QStringLiteral("update Unified Procedure"), procedure, connection)
        && runInTransaction(updateStepSql, QStringLiteral("update Unified Procedure Step"), step, connection)
        && commit(connection, "updating UPS");
}

bool UWLDAO::updateCodeSequence(const QString& instanceUid, const Code& code)
{
    logTrace(LogModuleTag::Storage) << uwlPrefix << "Update Unified Procedure Step code sequence. "
                                    << "For procedure with UID " << instanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DRCS_CODE_MEANING = :code_meaning, "
                       "DRCS_CODING_SCHEME_DESIGNATOR = :coding_scheme_designator, "
                       "DRCS_CODING_SCHEME_VERSION = :coding_scheme_version, DRCS_CODE_VALUE = :code_value "
                       "WHERE INSTANCE_UID = :instance_uid"),
        {"UWLDAO: Failure to update Unified Procedure Step code sequence. Cannot open connection",
         "UWLDAO: Failure to update Unified Procedure Step code sequence. Cannot execute query"},
        bindUid(instanceUid,
                {{QStringLiteral(":code_value"), code.value},
                 {QStringLiteral(":code_meaning"), code.meaning},
                 {QStringLiteral(":coding_scheme_designator"), code.designator},
                 {QStringLiteral(":coding_scheme_version"), code.version}}));
}
