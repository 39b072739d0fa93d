#include "db/MPPSDAO.h"

#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QByteArray>
#include <QVariant>

#include <functional>

namespace {

// The first row of the statement read by `read`; not found without one.
template <typename T>
DbResult<T> mppsSelectFirst(SqlConnection& connection, const QString& sql, const QHash<QString, QVariant>& binds,
                            const std::function<T(const SqlColumns&)>& read, const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, SqlStatement::named(binds), attempted);
    if (!run)
        return run.template passOn<T>();
    QSqlQuery& query = **run;
    if (!query.next())
        return query.lastError().isValid() ? DbResult<T>(DbError(query.lastError(), attempted))
                                           : DbResult<T>::notFound();
    return read(SqlColumns(query));
}

// Null, not an empty value, for a step without a kept data set.
QVariant mppsDatasetValue(const QByteArray& dataset)
{
    return dataset.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(dataset);
}

// The row of the SOP Instance UID; `suffix` ends the statement.
DbResult<ModalityPerformedProcedureStep> mppsSelectByUid(SqlConnection& connection, const QString& sopInstanceUid,
                                                         const QString& suffix)
{
    return mppsSelectFirst<ModalityPerformedProcedureStep>(
        connection,
        QStringLiteral("SELECT  ID,  SOP_INSTANCE_UID,  REQUESTED_PROC_ID,  SCHEDULED_PROC_STEP_ID,  STUDY_UID,  "
                       "DATASET FROM  DICOM_MPPS WHERE  SOP_INSTANCE_UID = :sopInstance")
            + suffix,
        {{QStringLiteral(":sopInstance"), sopInstanceUid}},
        [](const SqlColumns& row) {
            ModalityPerformedProcedureStep record;
            record.id = row.number("ID");
            record.sopInstanceUid = row.text("SOP_INSTANCE_UID");
            record.requestedProcedureId = row.number("REQUESTED_PROC_ID");
            record.scheduledProcedureStepId = row.number("SCHEDULED_PROC_STEP_ID");
            record.studyUid = row.text("STUDY_UID");
            record.dataset = row.value("DATASET").toByteArray();
            return record;
        },
        QStringLiteral("selecting performed procedure step %1").arg(sopInstanceUid));
}

}  // namespace

DbStatus MPPSDAO::insert(SqlConnection& connection, const ModalityPerformedProcedureStep& record)
{
    return SqlStatement::execute(
        connection,
        QStringLiteral("INSERT  INTO  DICOM_MPPS ( SOP_INSTANCE_UID,  REQUESTED_PROC_ID,  SCHEDULED_PROC_STEP_ID,  "
                       "STUDY_UID,  DATASET) VALUES (:sopInstance, :requestedProcId, :scheduledProcStepId, :studyUid, "
                       ":dataset);"),
        SqlStatement::named({{QStringLiteral(":sopInstance"), record.sopInstanceUid},
                             {QStringLiteral(":requestedProcId"), record.requestedProcedureId},
                             {QStringLiteral(":scheduledProcStepId"), record.scheduledProcedureStepId},
                             {QStringLiteral(":studyUid"), record.studyUid},
                             {QStringLiteral(":dataset"), mppsDatasetValue(record.dataset)}}),
        QStringLiteral("inserting performed procedure step %1").arg(record.sopInstanceUid));
}

DbResult<ModalityPerformedProcedureStep> MPPSDAO::selectBySopInstanceUid(SqlConnection& connection,
                                                                         const QString& sopInstanceUid)
{
    return mppsSelectByUid(connection, sopInstanceUid, QString());
}

DbResult<ModalityPerformedProcedureStep> MPPSDAO::lockBySopInstanceUid(SqlConnection& connection,
                                                                       const QString& sopInstanceUid)
{
    return mppsSelectByUid(connection, sopInstanceUid, QStringLiteral(" FOR UPDATE"));
}

DbStatus MPPSDAO::updateDataset(SqlConnection& connection, int id, const QByteArray& dataset)
{
    return SqlStatement::execute(
        connection, QStringLiteral("UPDATE DICOM_MPPS SET DATASET = :dataset WHERE ID = :id"),
        SqlStatement::named({{QStringLiteral(":dataset"), mppsDatasetValue(dataset)}, {QStringLiteral(":id"), id}}),
        QStringLiteral("keeping the attributes of performed procedure step %1").arg(id));
}

DbResult<QString> MPPSDAO::selectAccessionNumber(SqlConnection& connection, int requestedProcedureId)
{
    return mppsSelectFirst<QString>(
        connection, QStringLiteral("SELECT  ACCESSION_NUMBER FROM  DICOM_REQUESTED_PROC WHERE  ID = :id"),
        {{QStringLiteral(":id"), requestedProcedureId}},
        [](const SqlColumns& row) { return row.text("ACCESSION_NUMBER"); },
        QStringLiteral("selecting the accession number of requested procedure %1").arg(requestedProcedureId));
}

DbStatus MPPSDAO::removeByStepId(SqlConnection& connection, int scheduledProcedureStepId)
{
    return SqlStatement::execute(
        connection, QStringLiteral("DELETE FROM DICOM_MPPS WHERE SCHEDULED_PROC_STEP_ID = :stepId"),
        SqlStatement::named({{QStringLiteral(":stepId"), scheduledProcedureStepId}}),
        QStringLiteral("removing the performed procedure steps of step %1").arg(scheduledProcedureStepId));
}
