#include "db/MPPSDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"

namespace {

// Runs the statement on the caller's connection, or on one of the call's own, and reads its first
// row when there is one.
bool runOnShared(const QString& sql, const QString& operation, const QHash<QString, QVariant>& values,
                 QSharedPointer<SqlConnection> connection, const std::function<void(const SqlColumns&)>& readFirst,
                 const char* timing = nullptr)
{
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    QSqlQuery query;
    if (!DAOUtils::runSharedStatement(sql, operation, values, query, connection, timing))
        return false;
    if (readFirst && query.next())
        readFirst(SqlColumns(query));
    return true;
}

}  // namespace

bool MPPSDAO::insert(const QSharedPointer<ModalityPerformedProcedureStep>& record,
                     QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MPPSDAO: Inserting MPPS";
    if (!record) {
        logWarn(LogModuleTag::Storage) << "MPPSDAO: Error during inserting MPPS. Cannot insert mpps is null";
        return false;
    }
    return runOnShared(QStringLiteral("INSERT  INTO  DICOM_MPPS ( SOP_INSTANCE_UID,  REQUESTED_PROC_ID,  "
                                      "SCHEDULED_PROC_STEP_ID,  STUDY_UID) VALUES (:sopInstance, :requestedProcId, "
                                      ":scheduledProcStepId, :studyUid);"),
                       QStringLiteral("inserting MPPS"),
                       {{QStringLiteral(":sopInstance"), record->sopInstanceUid},
                        {QStringLiteral(":requestedProcId"), record->requestedProcedureId},
                        {QStringLiteral(":scheduledProcStepId"), record->scheduledProcedureStepId},
                        {QStringLiteral(":studyUid"), record->studyUid}},
                       std::move(connection), nullptr);
}

bool MPPSDAO::selectBySopInstanceUid(const QString& sopInstanceUid,
                                     QSharedPointer<ModalityPerformedProcedureStep>& record,
                                     QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MPPSDAO: Select MPPS by SOPInstanceUID " << sopInstanceUid;
    return runOnShared(
        QStringLiteral("SELECT  ID,  SOP_INSTANCE_UID,  REQUESTED_PROC_ID,  SCHEDULED_PROC_STEP_ID,  STUDY_UID FROM  "
                       "DICOM_MPPS WHERE  SOP_INSTANCE_UID = :sopInstance"),
        QStringLiteral("selecting MPPS by SOPInstanceUID"), {{QStringLiteral(":sopInstance"), sopInstanceUid}},
        std::move(connection),
        [&record](const SqlColumns& row) {
            record = makeSharedMpps();
            record->id = row.number("ID");
            record->sopInstanceUid = row.text("SOP_INSTANCE_UID");
            record->requestedProcedureId = row.number("REQUESTED_PROC_ID");
            record->scheduledProcedureStepId = row.number("SCHEDULED_PROC_STEP_ID");
            record->studyUid = row.text("STUDY_UID");
        },
        "Selecting MPPS time: ");
}

bool MPPSDAO::selectAccessionNumber(int requestedProcedureId, QString& accessionNumber,
                                    QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "MPPSDAO: Select Study Status by ScheduledProceduresWorklistID "
                                    << requestedProcedureId;
    QString found;
    if (!runOnShared(QStringLiteral("SELECT  ACCESSION_NUMBER FROM  DICOM_REQUESTED_PROC WHERE  ID = :id"),
                     QStringLiteral("selecting Study Status by ScheduledProceduresWorklistID"),
                     {{QStringLiteral(":id"), requestedProcedureId}}, std::move(connection),
                     [&found](const SqlColumns& row) { found = row.text("ACCESSION_NUMBER"); },
                     "MPPSDAO: Selecting Study Status by ScheduledProceduresWorklistID time: "))
        return false;
    accessionNumber = found;
    return true;
}

bool MPPSDAO::removeByStepId(int scheduledProcedureStepId, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "DAO: remove MPPS by Scheduled Procedure Step ID " << scheduledProcedureStepId;
    return runOnShared(QStringLiteral("DELETE FROM DICOM_MPPS WHERE SCHEDULED_PROC_STEP_ID = :stepId"),
                       QStringLiteral("removing MPPS by Scheduled Procedure Step ID"),
                       {{QStringLiteral(":stepId"), scheduledProcedureStepId}}, std::move(connection), nullptr,
                       "Removing MPPS time: ");
}
