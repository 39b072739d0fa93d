#include "dimse/handlers/MppsNSetHandler.h"

#include "core/logging/LogStream.h"
#include "db/MPPSDAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/ScheduledProcedureStep.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/MppsExchange.h"
#include "dimse/handlers/NServiceResponse.h"
#include "hl7/net/Hl7EventWriters.h"
#include "notify/EventSource.h"
#include "notify/MwlStatusChangedEvent.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"

#include <memory>

namespace {

// The step statuses a performed step may report: the DICOM terms and this server's own texts,
// the ones the HL7 order statuses stand for.
bool isKnownStatus(const QString& status)
{
    static const QStringList known{StepStatus::InProgress, QStringLiteral("IN PROGRESS"), StepStatus::Completed,
                                   StepStatus::Discontinued, StepStatus::Canceled};
    return known.contains(status);
}

LogStream mppsNSetLogLine(LogLevel level, const Dicom::AssociationContext& context)
{
    return LogStream(level, context.connectionNumber, LogModuleTag::MwlService);
}

// A performed step that ended (COMPLETED or DISCONTINUED) keeps its record as it is.
bool mppsHasEnded(const QString& stepStatus)
{
    return stepStatus == StepStatus::Completed || stepStatus == StepStatus::Discontinued;
}

// The refusal of an update to a performed step that ended, with the Error ID and comment that
// name the reason.
Uint16 refuseEndedMpps(const Dicom::AssociationContext& context, const QString& sopInstanceUid,
                       std::unique_ptr<DcmDataset>& statusDetail)
{
    static const char* const reason = "Performed Procedure Step Object may no longer be updated";
    mppsNSetLogLine(LogLevel::Warn, context) << "N-Set: " << sopInstanceUid << ": " << reason;
    statusDetail = std::make_unique<DcmDataset>();
    statusDetail->putAndInsertUint16(DCM_ErrorID, DimseStatus::MppsMayNoLongerBeUpdated);
    statusDetail->putAndInsertString(DCM_ErrorComment, reason);
    return DimseStatus::ProcessingFailure;
}

// Sets the status of the performed step's worklist step, in one transaction. An N-SET without a
// status keeps the stored one: the server keeps no other attribute of the performed step.
Uint16 mppsNSetUpdate(const Dicom::AssociationContext& context, EventSource& events, const QString& sopInstanceUid,
                      DcmDataset& dataset, std::unique_ptr<DcmDataset>& statusDetail)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    if (!connection->transaction()) {
        mppsNSetLogLine(LogLevel::Error, context) << "N-Set: Cannot open transaction in DB";
        return DimseStatus::ProcessingFailure;
    }
    const DbResult<ModalityPerformedProcedureStep> found = MPPSDAO::selectBySopInstanceUid(*connection, sopInstanceUid);
    if (found.isFailure()) {
        mppsNSetLogLine(LogLevel::Warn, context)
            << "N-SET: cannot get MPPS by RequestedSOPInstanceUID. Status will not be updated: "
            << found.error().text();
        return DimseStatus::ProcessingFailure;
    }
    if (found.isNotFound())
        return DimseStatus::NoSuchObjectInstance;
    const ModalityPerformedProcedureStep& record = *found;
    QString stored;
    if (!MWLDAO::selectStepStatusByProcedureId(record.requestedProcedureId, record.scheduledProcedureStepId, stored,
                                               connection))
        return DimseStatus::ProcessingFailure;
    if (mppsHasEnded(stored))
        return refuseEndedMpps(context, sopInstanceUid, statusDetail);
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PerformedProcedureStepStatus, element).bad() || !element)
        return DimseStatus::Success;
    // An empty value is no status the server knows.
    OFString text;
    element->getOFString(text, 0);
    const QString status = QString::fromLatin1(text.c_str());
    if (!isKnownStatus(status)) {
        mppsNSetLogLine(LogLevel::Error, context)
            << "N-Set: unknown Performed Procedure Step Status '" << status << "'";
        return DimseStatus::ProcessingFailure;
    }
    if (!MWLDAO::updateStepStatus(record.scheduledProcedureStepId, status, connection))
        return DimseStatus::ProcessingFailure;
    createHl7Event(record.requestedProcedureId, status, MppsExchange::text(dataset, DCM_PerformedStationAETitle),
                   *connection);
    if (!connection->commit()) {
        mppsNSetLogLine(LogLevel::Error, context) << "N-Set: Cannot commit transaction in DB";
        return DimseStatus::ProcessingFailure;
    }
    const DbResult<QString> accessionNumber = MPPSDAO::selectAccessionNumber(*connection, record.requestedProcedureId);
    if (accessionNumber && !accessionNumber->isEmpty())
        emit events.sendEvent(MwlStatusChangedEvent(*accessionNumber, record.studyUid, status));
    return DimseStatus::Success;
}

}  // namespace

OFCondition MppsNSetHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                        T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_SetRQ& set = message->msg.NSetRQ;
    std::unique_ptr<DcmDataset> dataset;
    const OFCondition received = MppsExchange::receive(context, presentationContextId, set.DataSetType, dataset,
                                                       "N-Set: cannot receive data set");
    if (received.bad())
        return received;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_SET_RSP;
    T_DIMSE_N_SetRSP& answered = response.msg.NSetRSP;
    fillNServiceResponse(answered, set.MessageID, set.RequestedSOPClassUID, set.RequestedSOPInstanceUID);
    answered.opts = O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID;
    const QString sopInstanceUid = QString::fromLatin1(set.RequestedSOPInstanceUID);
    std::unique_ptr<DcmDataset> statusDetail;
    answered.DimseStatus = MppsExchange::guardedStatus(
        context, "N-Set", [&] { return mppsNSetUpdate(context, *m_events, sopInstanceUid, *dataset, statusDetail); });
    return MppsExchange::send(context, presentationContextId, response, "N-Set: cannot send data set",
                              LogModuleTag::MwlService, nullptr, statusDetail.get());
}
