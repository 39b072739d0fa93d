#include "dimse/handlers/MppsNSetHandler.h"

#include "core/logging/LogStream.h"
#include "db/MPPSDAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "dicom/ScheduledProcedureStep.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/MppsExchange.h"
#include "hl7/net/Hl7EventWriters.h"
#include "notify/EventSource.h"
#include "notify/MwlStatusChangedEvent.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"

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

// Sets the status of the performed step's worklist step, in one transaction.
Uint16 mppsNSetUpdate(const Dicom::AssociationContext& context, const QString& sopInstanceUid, DcmDataset& dataset)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    if (!connection->transaction()) {
        mppsNSetLogLine(LogLevel::Error, context) << "N-Set: Cannot open transaction in DB";
        return DimseStatus::ProcessingFailure;
    }
    QSharedPointer<ModalityPerformedProcedureStep> record;
    if (!MPPSDAO::selectBySopInstanceUid(sopInstanceUid, record, connection)) {
        mppsNSetLogLine(LogLevel::Warn, context)
            << "N-SET: cannot get MPPS by RequestedSOPInstanceUID. Status will not be updated";
        return DimseStatus::ProcessingFailure;
    }
    if (!record)
        return DimseStatus::NoSuchObjectInstance;
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PerformedProcedureStepStatus, element).bad() || !element)
        return DimseStatus::MissingAttribute;
    // An empty value is no status the server knows.
    OFString text;
    element->getOFString(text, 0);
    const QString status = QString::fromLatin1(text.c_str());
    if (!isKnownStatus(status)) {
        mppsNSetLogLine(LogLevel::Error, context) << "N-Set: unknown Performed Procedure Step Status '" << status << "'";
        return DimseStatus::ProcessingFailure;
    }
    if (!MWLDAO::updateStepStatus(record->scheduledProcedureStepId, status, connection))
        return DimseStatus::ProcessingFailure;
    createHl7Event(record->requestedProcedureId, status, MppsExchange::text(dataset, DCM_PerformedStationAETitle),
                   connection);
    if (!connection->commit()) {
        mppsNSetLogLine(LogLevel::Error, context) << "N-Set: Cannot commit transaction in DB";
        return DimseStatus::ProcessingFailure;
    }
    QString accessionNumber;
    if (MPPSDAO::selectAccessionNumber(record->requestedProcedureId, accessionNumber, connection)
        && !accessionNumber.isEmpty())
        emit EventSource::instance()->sendEvent(MwlStatusChangedEvent(accessionNumber, record->studyUid, status));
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
    answered.MessageIDBeingRespondedTo = set.MessageID;
    OFStandard::strlcpy(answered.AffectedSOPClassUID, set.RequestedSOPClassUID, sizeof(answered.AffectedSOPClassUID));
    OFStandard::strlcpy(answered.AffectedSOPInstanceUID, set.RequestedSOPInstanceUID,
                        sizeof(answered.AffectedSOPInstanceUID));
    answered.DataSetType = DIMSE_DATASET_NULL;
    answered.opts = O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID;
    const QString sopInstanceUid = QString::fromLatin1(set.RequestedSOPInstanceUID);
    answered.DimseStatus = MppsExchange::guardedStatus(
        context, "N-Set", [&] { return mppsNSetUpdate(context, sopInstanceUid, *dataset); });
    return MppsExchange::send(context, presentationContextId, response, "N-Set: cannot send data set");
}
