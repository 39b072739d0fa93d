#include "db/UWLDAO.h"

#include "core/logging/LogStream.h"
#include "db/ProcedureSearch.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"
#include "db/WorklistRows.h"

#include <QDateTime>

#include <functional>

namespace {

using UwlValues = QHash<QString, QVariant>;

const QString uwlInsertStepSql = QStringLiteral(
    "INSERT  INTO  UNIFIED_PROCEDURE_STEP ( REQUESTED_PROCEDURE_ID,  READINESS_STATE,  STEP_STATUS,  PRIORITY,  "
    "INSTANCE_UID,  STEP_DESCRIPTION,  PERFORMER_NAME,  PERFORMER_ORGANIZATION,  START_DATE,  START_TIME,  "
    "UPDATE_DATE,  UPDATE_TIME,  FINISH_DATE,  FINISH_TIME,  UPCS_CODE_VALUE,  UPCS_CODING_SCHEME_VERSION,  "
    "UPCS_CODING_SCHEME_DESIGNATOR,  UPCS_CODE_MEANING,  WORKLIST_LABEL,  RP_ID,  PERFORMED_START_DATE,  "
    "PERFORMED_START_TIME,  DATASET) VALUES (:requested_procedure_id, :readiness_state, "
    ":step_status, :priority, :instance_uid, :step_description, :performer_name, :performer_organization, "
    ":start_date, :start_time, :update_date, :update_time, :finish_date, :finish_time, :upcs_code_value, "
    ":upcs_coding_scheme_version, :upcs_coding_scheme_designator, :upcs_code_meaning, :worklist_label, :rp_id, "
    ":performed_start_date, :performed_start_time, :dataset)");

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
    "PERFORMED_START_TIME = :performed_start_time,  DATASET = :dataset "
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
    "ups.DRCS_CODE_MEANING AS drcs_code_meaning,  ups.DATASET AS dataset ");

// Null, not an empty value, for a workitem without a kept data set.
QVariant keptDatasetValue(const QByteArray& dataset)
{
    return dataset.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(dataset);
}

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
        {QStringLiteral(":dataset"), keptDatasetValue(step.dataset)},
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
    step.dataset = row.value("dataset").toByteArray();
    return step;
}

UwlValues withUid(const QString& instanceUid, UwlValues values = UwlValues())
{
    values.insert(QStringLiteral(":instance_uid"), instanceUid);
    return values;
}

// Every row of the statement, read by `read`.
template <typename Row>
DbResult<QVector<Row>> uwlSelectRows(SqlConnection& connection, const QString& sql, const UwlValues& values,
                                     const std::function<Row(const SqlColumns&)>& read, const QString& attempted)
{
    return SqlStatement::selectRows<Row>(connection, sql, SqlStatement::named(values), read, attempted);
}

// The last row of the statement; not found without one.
template <typename Row>
DbResult<Row> uwlSelectOne(SqlConnection& connection, const QString& sql, const UwlValues& values,
                           const std::function<Row(const SqlColumns&)>& read, const QString& attempted)
{
    const DbResult<QVector<Row>> rows = uwlSelectRows<Row>(connection, sql, values, read, attempted);
    if (!rows)
        return rows.template passOn<Row>();
    if (rows->isEmpty())
        return DbResult<Row>::notFound();
    return rows->last();
}

// A statement that changes at most one row: not found when it changed none.
DbStatus uwlChangeOne(SqlConnection& connection, const QString& sql, const UwlValues& values, const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, SqlStatement::named(values), attempted);
    if (!run)
        return run.passOn<void>();
    return (*run)->numRowsAffected() > 0 ? DbStatus() : DbStatus::notFound();
}

// The id of the row the insert makes.
DbResult<int> uwlInsert(SqlConnection& connection, const QString& sql, const UwlValues& values,
                        const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, SqlStatement::named(values), attempted);
    if (!run)
        return run.passOn<int>();
    const DbResult<qint64> id = SqlStatement::insertedId(**run, attempted);
    return id ? DbResult<int>(int(*id)) : id.passOn<int>();
}

// A refusal of the call's own, not of the database.
DbError uwlRefusal(const QString& reason, const QString& attempted)
{
    return DbError(QSqlError(QString(), reason, QSqlError::UnknownError), attempted);
}

// Locks the step for the transaction when its owner is the given one (none: unowned); not found
// otherwise.
DbStatus lockOwnedStep(SqlConnection& connection, const QString& instanceUid, const QString& transactionUid)
{
    const QString owner = transactionUid.isEmpty()
        ? QStringLiteral("TRANSACTION_UID IS NULL")
        : QStringLiteral("(TRANSACTION_UID IS NULL OR TRANSACTION_UID = :transaction_uid)");
    UwlValues values = withUid(instanceUid);
    if (!transactionUid.isEmpty())
        values.insert(QStringLiteral(":transaction_uid"), transactionUid);
    const DbResult<int> locked = uwlSelectOne<int>(
        connection,
        QStringLiteral("SELECT ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = :instance_uid AND %1 FOR UPDATE")
            .arg(owner),
        values, [](const SqlColumns& row) { return row.number("ID"); },
        QStringLiteral("locking workitem %1 for its owner").arg(instanceUid));
    return locked ? DbStatus() : locked.passOn<void>();
}

// The step's row, read with the statement's end (a lock, or nothing).
DbResult<UnifiedProcedureStep> selectStepRow(SqlConnection& connection, const QString& instanceUid,
                                             const QString& ending, const QString& attempted)
{
    return uwlSelectOne<UnifiedProcedureStep>(
        connection,
        QStringLiteral("SELECT %1 FROM UNIFIED_PROCEDURE_STEP ups WHERE ups.INSTANCE_UID = :instance_uid%2")
            .arg(stepColumns, ending),
        withUid(instanceUid), uwlReadStep, attempted.arg(instanceUid));
}

DbStatus insertWorkitemRows(SqlConnection& connection, UnifiedProceduresWorklist& workitem)
{
    const DbResult<int> procedureId
        = uwlInsert(connection, WorklistRows::insertProcedureSql(), WorklistRows::procedureValues(workitem),
                    QStringLiteral("inserting the requested procedure of a workitem"));
    if (!procedureId)
        return procedureId.passOn<void>();
    UnifiedProcedureStep& step = workitem.step();
    UwlValues values = stepAttributeValues(step);
    values.insert(QStringLiteral(":requested_procedure_id"), *procedureId);
    values.insert(QStringLiteral(":step_status"), UpsState::Scheduled);
    const DbResult<int> stepId = uwlInsert(connection, uwlInsertStepSql, values,
                                           QStringLiteral("inserting workitem %1").arg(step.instanceUid));
    if (!stepId)
        return stepId.passOn<void>();
    workitem.id = *procedureId;
    step.id = *stepId;
    return {};
}

DbStatus updateWorkitemRows(SqlConnection& connection, const QString& instanceUid,
                            const UnifiedProceduresWorklist& workitem)
{
    const DbStatus locked = lockOwnedStep(connection, instanceUid, workitem.step().transactionUid);
    if (!locked)
        return locked;
    const DbStatus procedure
        = SqlStatement::execute(connection, updateProcedureSql,
                                SqlStatement::named(withUid(instanceUid, WorklistRows::procedureValues(workitem))),
                                QStringLiteral("updating the requested procedure of workitem %1").arg(instanceUid));
    if (!procedure)
        return procedure;
    return SqlStatement::execute(connection, updateStepSql,
                                 SqlStatement::named(withUid(instanceUid, stepAttributeValues(workitem.step()))),
                                 QStringLiteral("updating workitem %1").arg(instanceUid));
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

DbStatus UWLDAO::insert(SqlConnection& connection, UnifiedProceduresWorklist& workitem)
{
    const QString attempted = QStringLiteral("inserting a workitem");
    if (workitem.steps.isEmpty())
        return uwlRefusal(QStringLiteral("a workitem needs its step"), attempted);
    if (workitem.steps.size() > 1)
        return uwlRefusal(QStringLiteral("a workitem has only one step"), attempted);
    if (workitem.step().status != UpsState::Scheduled)
        logInfo(LogModuleTag::Storage) << "Workitem " << workitem.step().instanceUid << " is stored "
                                       << UpsState::Scheduled << ", not " << workitem.step().status;
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return transaction.begun();
    UnifiedProceduresWorklist written = workitem;
    const DbStatus inserted = insertWorkitemRows(connection, written);
    if (!inserted)
        return inserted;
    const DbStatus committed = transaction.commit();
    if (!committed)
        return committed;
    workitem.id = written.id;
    workitem.step().id = written.step().id;
    return {};
}

DbResult<UWLDAO::Found> UWLDAO::search(SqlConnection& connection, const AttributeMap& filter, bool fuzzy,
                                       const ProcedureSearch::Page& page)
{
    const ProcedureSearch::TotalPieces totalPieces = ProcedureSearch::totalPieces(connection, page.withTotal);
    QStringList binds;
    const QString where = upsWhereClause(filter, binds, fuzzy);
    const QString sql = QStringLiteral("SELECT %1 %2, %3 %4 FROM DICOM_REQUESTED_PROC rp INNER JOIN "
                                       "UNIFIED_PROCEDURE_STEP ups ON rp.ID = ups.REQUESTED_PROCEDURE_ID %5 "
                                       "LIMIT ? OFFSET ?")
                            .arg(totalPieces.calcFoundRows, WorklistRows::procedureColumns(), stepColumns,
                                 totalPieces.countColumn, where);
    logTrace(LogModuleTag::Storage) << "Workitems: searching: " << sql;
    Found found;
    const DbResult<int> total = ProcedureSearch::run(connection, sql, binds, page, [&found](const SqlColumns& row) {
        UnifiedProceduresWorklist workitem;
        WorklistRows::readProcedure(row, workitem);
        workitem.setStep(uwlReadStep(row));
        found.records.append(workitem);
    });
    if (!total)
        return total.passOn<Found>();
    found.total = *total;
    return found;
}

DbResult<UnifiedProcedureStep> UWLDAO::selectStep(SqlConnection& connection, const QString& instanceUid)
{
    return selectStepRow(connection, instanceUid, QString(), QStringLiteral("selecting workitem %1"));
}

DbResult<UnifiedProcedureStep> UWLDAO::lockStep(SqlConnection& connection, const QString& instanceUid)
{
    return selectStepRow(connection, instanceUid, QStringLiteral(" FOR UPDATE"), QStringLiteral("locking workitem %1"));
}

DbResult<int> UWLDAO::findStepId(SqlConnection& connection, const QString& instanceUid)
{
    return uwlSelectOne<int>(
        connection,
        QStringLiteral("SELECT   ups.ID FROM   UNIFIED_PROCEDURE_STEP ups WHERE   ups.INSTANCE_UID = :instance_uid"),
        withUid(instanceUid), [](const SqlColumns& row) { return row.number("ID"); },
        QStringLiteral("finding workitem %1").arg(instanceUid));
}

DbResult<QString> UWLDAO::selectStepStatus(SqlConnection& connection, const QString& instanceUid)
{
    return uwlSelectOne<QString>(
        connection,
        QStringLiteral("SELECT   ups.STEP_STATUS FROM   UNIFIED_PROCEDURE_STEP ups WHERE   ups.INSTANCE_UID = "
                       ":instance_uid"),
        withUid(instanceUid), [](const SqlColumns& row) { return row.at(0).toString(); },
        QStringLiteral("selecting the state of workitem %1").arg(instanceUid));
}

DbStatus UWLDAO::updateStepStatus(SqlConnection& connection, const QString& instanceUid, const QString& status)
{
    const QString attempted = QStringLiteral("setting the state of workitem %1 to %2").arg(instanceUid, status);
    const QStringList allowed = upsAllowedPreviousStates(status);
    if (allowed.isEmpty())
        return uwlRefusal(QStringLiteral("no state moves to %1").arg(status), attempted);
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
    return uwlChangeOne(connection,
                        QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET STEP_STATUS = :status%1 WHERE INSTANCE_UID "
                                       "= :instance_uid AND STEP_STATUS IN (:allowed_transition_from)")
                            .arg(finish),
                        withUid(instanceUid, values), attempted);
}

DbStatus UWLDAO::setTransactionUid(SqlConnection& connection, const QString& instanceUid, const QString& transactionUid)
{
    return uwlChangeOne(connection,
                        QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET TRANSACTION_UID = :transaction_uid WHERE "
                                       "TRANSACTION_UID IS NULL AND INSTANCE_UID = :instance_uid"),
                        withUid(instanceUid, {{QStringLiteral(":transaction_uid"), transactionUid}}),
                        QStringLiteral("binding the owner of workitem %1").arg(instanceUid));
}

DbResult<bool> UWLDAO::checkOwnership(SqlConnection& connection, const QString& instanceUid,
                                      const QString& transactionUid)
{
    const DbResult<int> owned = uwlSelectOne<int>(
        connection,
        QStringLiteral("SELECT ups.ID FROM UNIFIED_PROCEDURE_STEP ups WHERE ups.INSTANCE_UID = :instance_uid AND "
                       "( ups.TRANSACTION_UID = :transaction_uid OR ups.TRANSACTION_UID IS NULL )"),
        withUid(instanceUid, {{QStringLiteral(":transaction_uid"), transactionUid}}),
        [](const SqlColumns& row) { return row.number("ID"); },
        QStringLiteral("checking the owner of workitem %1").arg(instanceUid));
    if (owned.isFailure())
        return owned.passOn<bool>();
    return owned.hasValue();
}

DbStatus UWLDAO::update(SqlConnection& connection, const QString& instanceUid,
                        const UnifiedProceduresWorklist& workitem)
{
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return transaction.begun();
    const DbStatus updated = updateWorkitemRows(connection, instanceUid, workitem);
    if (!updated)
        return updated;
    return transaction.commit();
}

DbResult<QStringList> UWLDAO::selectEarlierCharacterSets(SqlConnection& connection)
{
    // The element's tag and VR as the kept Little Endian Explicit bytes hold them, alone and with
    // the value "ISO_IR 192" (10 bytes long).
    const QByteArray declared = QByteArray::fromHex("080005004353");
    const QByteArray utf8 = declared + QByteArray::fromHex("0a00") + QByteArray("ISO_IR 192");
    const QString escape(QChar(0x1b));
    const DbResult<QVector<QString>> uids = uwlSelectRows<QString>(
        connection,
        QStringLiteral("SELECT ups.INSTANCE_UID AS instance_uid FROM UNIFIED_PROCEDURE_STEP ups INNER JOIN "
                       "DICOM_REQUESTED_PROC rp ON rp.ID = ups.REQUESTED_PROCEDURE_ID WHERE ups.DATASET IS NOT NULL "
                       "AND ((POSITION(:declared IN ups.DATASET) > 0 AND POSITION(:utf8 IN ups.DATASET) = 0) OR "
                       "POSITION(:patient_escape IN rp.PATIENT_NAME) > 0 OR "
                       "POSITION(:performer_escape IN ups.PERFORMER_NAME) > 0)"),
        {{QStringLiteral(":declared"), declared},
         {QStringLiteral(":utf8"), utf8},
         {QStringLiteral(":patient_escape"), escape},
         {QStringLiteral(":performer_escape"), escape}},
        [](const SqlColumns& row) { return row.text("instance_uid"); },
        QStringLiteral("selecting the workitems of earlier character sets"));
    if (!uids)
        return uids.passOn<QStringList>();
    return QStringList(uids->begin(), uids->end());
}

const QString UWLDAO::earlierCharacterSetsConvertedKey = QStringLiteral("database/workitems_converted_to_utf8");

DbResult<bool> UWLDAO::earlierCharacterSetsConverted(SqlConnection& connection)
{
    const DbResult<int> recorded = uwlSelectOne<int>(
        connection, QStringLiteral("SELECT COUNT(*) AS recorded FROM SETTINGS WHERE PARAM = :key"),
        {{QStringLiteral(":key"), earlierCharacterSetsConvertedKey}},
        [](const SqlColumns& row) { return row.number("recorded"); },
        QStringLiteral("reading whether the workitems of earlier character sets were converted"));
    if (!recorded)
        return recorded.passOn<bool>();
    return *recorded > 0;
}

DbStatus UWLDAO::recordEarlierCharacterSetsConverted(SqlConnection& connection)
{
    return SqlStatement::execute(
        connection, QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, 'true')"),
        SqlStatement::named({{QStringLiteral(":key"), earlierCharacterSetsConvertedKey}}),
        QStringLiteral("recording that the workitems of earlier character sets were converted"));
}

DbStatus UWLDAO::updateCancelReason(SqlConnection& connection, const UnifiedProcedureStep& step)
{
    return SqlStatement::execute(
        connection,
        QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DRCS_CODE_MEANING = :code_meaning, "
                       "DRCS_CODING_SCHEME_DESIGNATOR = :coding_scheme_designator, "
                       "DRCS_CODING_SCHEME_VERSION = :coding_scheme_version, DRCS_CODE_VALUE = :code_value, "
                       "DATASET = :dataset WHERE INSTANCE_UID = :instance_uid"),
        SqlStatement::named(withUid(step.instanceUid,
                                    {{QStringLiteral(":code_value"), step.drcsCodeValue},
                                     {QStringLiteral(":code_meaning"), step.drcsCodeMeaning},
                                     {QStringLiteral(":coding_scheme_designator"), step.drcsCodingSchemeDesignator},
                                     {QStringLiteral(":coding_scheme_version"), step.drcsCodingSchemeVersion},
                                     {QStringLiteral(":dataset"), keptDatasetValue(step.dataset)}})),
        QStringLiteral("setting the cancellation reason of workitem %1").arg(step.instanceUid));
}
