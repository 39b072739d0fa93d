/*
 * Maps worklist records to SQL and back: column lists for selects, readers that turn a result row
 * into a record, and the insert of a procedure row with its values. A caller builds its select
 * from procedureColumns and stepColumns, then hands each row to readProcedure and readStep, which
 * look the values up by the result names given there. In the same way the keys of procedureValues
 * are the placeholders of insertProcedureSql. A column added or renamed has to change on both
 * sides of its pair. The two kinds of procedure share one template for reading and one for
 * writing, so their common columns cannot drift apart.
 */
#include "db/WorklistRows.h"

#include "db/SqlColumns.h"

namespace {

// Works for both record types because they give these fields the same names. The row must come
// from a select that includes procedureColumns, since every field is looked up by its result name.
template <typename Procedure>
void readProcedureFields(const SqlColumns& row, Procedure& procedure)
{
    procedure.id = row.number("rp_id");
    // Two different identifiers: patient_id is the number of the patient's row, while pid is the
    // Patient ID text.
    procedure.patientRowId = row.number("patient_id");
    procedure.patientId = row.text("pid");
    procedure.patientName = row.text("patient_name");
    procedure.patientSex = row.text("patient_sex");
    procedure.patientDob = row.text("patient_dob");
    procedure.weight = row.text("patient_weight");
    procedure.height = row.text("patient_height");
    procedure.militaryRank = row.text("military_rank");
    procedure.medicalAlerts = row.text("medical_alerts");
    procedure.referringPhysician = row.text("referring_physician");
    procedure.requestingPhysician = row.text("requesting_physician");
    // The record keeps this as a qint16, so the number read is narrowed; procedureFieldValues
    // widens it to int again for binding.
    procedure.pregnancyStatus = static_cast<qint16>(row.number("pregnancy_status"));
    procedure.studyUid = row.text("study_uid");
    procedure.setAccessionNumber(row.text("accession_number"));
    procedure.setAdmissionId(row.text("admission_id"));
    procedure.procDescription = row.text("proc_description");
    procedure.rpcsCodeValue = row.text("rpcs_code_value");
    procedure.rpcsCodingSchemeVersion = row.text("rpcs_coding_scheme_version");
    procedure.rpcsCodingSchemeDesignator = row.text("rpcs_coding_scheme_designator");
    procedure.rpcsCodeMeaning = row.text("rpcs_code_meaning");
}

// Builds the bound values for insertProcedureSql, one for each of its 20 placeholders. The
// procedure's own id is not among them.
template <typename Procedure>
QHash<QString, QVariant> procedureFieldValues(const Procedure& procedure)
{
    // The keys must match the placeholders letter for letter, and these are not always the result
    // names used for reading: the rank is bound as ":military" but read as "military_rank".
    return {
        {QStringLiteral(":patient_id"), procedure.patientRowId},
        {QStringLiteral(":pid"), procedure.patientId},
        {QStringLiteral(":patient_name"), procedure.patientName},
        {QStringLiteral(":patient_sex"), procedure.patientSex},
        {QStringLiteral(":patient_dob"), procedure.patientDob},
        {QStringLiteral(":patient_weight"), procedure.weight},
        {QStringLiteral(":patient_height"), procedure.height},
        {QStringLiteral(":referring_physician"), procedure.referringPhysician},
        {QStringLiteral(":requesting_physician"), procedure.requestingPhysician},
        {QStringLiteral(":military"), procedure.militaryRank},
        {QStringLiteral(":medical_alerts"), procedure.medicalAlerts},
        {QStringLiteral(":pregnancy_status"), int(procedure.pregnancyStatus)},
        {QStringLiteral(":study_uid"), procedure.studyUid},
        {QStringLiteral(":accession_number"), procedure.accessionNumber()},
        {QStringLiteral(":admission_id"), procedure.admissionId()},
        {QStringLiteral(":proc_description"), procedure.procDescription},
        {QStringLiteral(":rpcs_code_value"), procedure.rpcsCodeValue},
        {QStringLiteral(":rpcs_coding_scheme_version"), procedure.rpcsCodingSchemeVersion},
        {QStringLiteral(":rpcs_coding_scheme_designator"), procedure.rpcsCodingSchemeDesignator},
        {QStringLiteral(":rpcs_code_meaning"), procedure.rpcsCodeMeaning},
    };
}

}  // namespace

const QString& WorklistRows::procedureColumns()
{
    // Built once, on the first call, so the returned reference stays valid. The select must name
    // the table "rp". The list has no comma at its end, so a caller that adds further columns puts
    // one in between.
    static const QString columns = QStringLiteral(
        " rp.ID AS rp_id,  rp.PATIENT_ID AS patient_id,  rp.PID AS pid,  rp.PATIENT_NAME AS patient_name,  "
        "rp.PATIENT_SEX AS patient_sex,  rp.PATIENT_DOB AS patient_dob,  rp.PATIENT_WEIGHT AS patient_weight,  "
        "rp.PATIENT_HEIGHT AS patient_height,  rp.MILITARY_RANK AS military_rank,  rp.MEDICAL_ALERTS AS "
        "medical_alerts,  "
        "rp.REFERRING_PHYSICIAN_NAME AS referring_physician,  rp.REQUESTING_PHYSICIAN_NAME AS requesting_physician,  "
        "rp.PREGNANCY_STATUS AS pregnancy_status,  rp.STUDY_UID AS study_uid,  rp.ACCESSION_NUMBER AS "
        "accession_number,  "
        "rp.ADMISSION_ID AS admission_id,  rp.PROC_DESCRIPTION AS proc_description,  "
        "rp.RPCS_CODE_VALUE AS rpcs_code_value,  rp.RPCS_CODING_SCHEME_VERSION AS rpcs_coding_scheme_version,  "
        "rp.RPCS_CODING_SCHEME_DESIGNATOR AS rpcs_coding_scheme_designator,  rp.RPCS_CODE_MEANING AS "
        "rpcs_code_meaning ");
    return columns;
}

const QString& WorklistRows::stepColumns()
{
    // The select must name the table "sps". The id becomes "sps_id" beside the procedure's
    // "rp_id", so a join of both tables keeps the two ID columns apart.
    static const QString columns = QStringLiteral(
        " sps.ID AS sps_id,  sps.MODALITY AS modality,  sps.STATION_AE_TITLE AS ae_title,  "
        "sps.START_DATE AS start_date,  sps.START_TIME AS start_time,  sps.STEP_DESCRIPTION AS step_description,  "
        "sps.PHYSICIAN_NAME AS physician_name,  sps.STEP_STATUS AS step_status,  sps.SPCS_CODE_VALUE AS "
        "spcs_code_value,  "
        "sps.SPCS_CODING_SCHEME_VERSION AS spcs_coding_scheme_version,  "
        "sps.SPCS_CODING_SCHEME_DESIGNATOR AS spcs_coding_scheme_designator,  "
        "sps.SPCS_CODE_MEANING AS spcs_code_meaning,  sps.PERFORMED_START_DATETIME AS perf_start_datetime ");
    return columns;
}

// These overloads keep the template private to this source file, so the header needs only the two
// record types.
void WorklistRows::readProcedure(const SqlColumns& row, ScheduledProceduresWorklist& procedure)
{
    readProcedureFields(row, procedure);
}

void WorklistRows::readProcedure(const SqlColumns& row, UnifiedProceduresWorklist& workitem)
{
    readProcedureFields(row, workitem);
}

// Needs a row selected with stepColumns. In a join of procedures and steps, one row gives one
// step, and adding it to its procedure is left to the caller.
ScheduledProcedureStep WorklistRows::readStep(const SqlColumns& row)
{
    ScheduledProcedureStep step;
    step.id = row.number("sps_id");
    step.modality = row.text("modality");
    step.stationAeTitle = row.text("ae_title");
    step.startDate = row.text("start_date");
    step.startTime = row.text("start_time");
    step.stepDescription = row.text("step_description");
    step.physicianName = row.text("physician_name");
    step.status = row.text("step_status");
    step.spcsCodeValue = row.text("spcs_code_value");
    step.spcsCodingSchemeVersion = row.text("spcs_coding_scheme_version");
    step.spcsCodingSchemeDesignator = row.text("spcs_coding_scheme_designator");
    step.spcsCodeMeaning = row.text("spcs_code_meaning");
    // The result name is shorter than its column, PERFORMED_START_DATETIME.
    step.performedStartDateTime = row.text("perf_start_datetime");
    return step;
}

const QString& WorklistRows::insertProcedureSql()
{
    // The columns and the placeholders are two lists in the same order, matched by position: the
    // tenth column, MILITARY_RANK, takes the tenth placeholder, ":military". An entry inserted in
    // only one of them shifts or breaks the rest. The statement leaves out ID, and a caller that
    // needs the new id has to get it from the database.
    static const QString sql = QStringLiteral(
        "INSERT  INTO  DICOM_REQUESTED_PROC ( PATIENT_ID,  PID,  PATIENT_NAME,  PATIENT_SEX,  PATIENT_DOB,  "
        "PATIENT_WEIGHT,  PATIENT_HEIGHT,  REFERRING_PHYSICIAN_NAME,  REQUESTING_PHYSICIAN_NAME,  MILITARY_RANK,  "
        "MEDICAL_ALERTS,  PREGNANCY_STATUS,  STUDY_UID,  ACCESSION_NUMBER,  ADMISSION_ID,  PROC_DESCRIPTION,  "
        "RPCS_CODE_VALUE,  RPCS_CODING_SCHEME_VERSION,  RPCS_CODING_SCHEME_DESIGNATOR,  RPCS_CODE_MEANING) VALUES "
        "(:patient_id, :pid, :patient_name, :patient_sex, :patient_dob, :patient_weight, :patient_height, "
        ":referring_physician,:requesting_physician, :military, :medical_alerts, :pregnancy_status, :study_uid, "
        ":accession_number, :admission_id, :proc_description, :rpcs_code_value, :rpcs_coding_scheme_version, "
        ":rpcs_coding_scheme_designator, :rpcs_code_meaning)");
    return sql;
}

// Gives the values for insertProcedureSql only; the steps of the procedure are not included and
// need statements of their own.
QHash<QString, QVariant> WorklistRows::procedureValues(const ScheduledProceduresWorklist& procedure)
{
    return procedureFieldValues(procedure);
}

QHash<QString, QVariant> WorklistRows::procedureValues(const UnifiedProceduresWorklist& workitem)
{
    return procedureFieldValues(workitem);
}
