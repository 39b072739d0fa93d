/*
 * Answers a UPS N-SET request: receives the modification list, decides whether it may be applied,
 * hands the changes to UPSResourceProcessor::update and sends the response. The checks form one
 * chain in which the first refusal sets the status: SOP class, missing UID, refused UID, a state
 * in the list, and only then the update. Nothing here reads the stored workitem; what update finds
 * wrong comes back through its status argument. A refusal with a reason puts it in a status detail
 * that the handler owns until the response is sent.
 */
#include "dimse/handlers/UpsNSetHandler.h"

#include "core/logging/LogStream.h"
#include "dicom/datasets/UpsDataset.h"
#include "dimse/CommandInstanceUid.h"
#include "dimse/DimseStatus.h"
#include "dimse/UPSResourceProcessor.h"
#include "dimse/UpsRequestTexts.h"
#include "dimse/ReceivedDataSet.h"
#include "dimse/handlers/MppsExchange.h"
#include "dimse/handlers/NServiceResponse.h"
#include "dimse/handlers/UpsSopClasses.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QDateTime>

#include <memory>

namespace {

// `textRefusal` says why texts that can't be kept as sent are refused.
Uint16 upsNSetUpdate(const Dicom::AssociationContext& context, DcmDataset& dataset, const QString& instanceUid,
                     QString& textRefusal)
{
    const UpsDataset request(dataset);
    // The instance UID and the Transaction UID travel inside the workitem, since update is given
    // nothing else to find the target or tell its owner by.
    UnifiedProceduresWorklist incoming = request.modifications(instanceUid, request.text(DCM_TransactionUID));
    textRefusal = UpsRequestTexts::refusal(dataset, incoming);
    // Checked before update is called, so one text that can't be kept stops the whole list and no
    // part of it is applied.
    if (!textRefusal.isEmpty()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService) << "N-Set: " << textRefusal;
        return DimseStatus::InvalidAttributeValue;
    }
    UnifiedProcedureStep& step = incoming.step();
    // One reading of the clock serves both fields: two readings around midnight could pair the old
    // day with 000000. It is the server's local time in whole seconds, so 14:05:09 becomes 140509.
    const QDateTime now = QDateTime::currentDateTime();
    step.updateDate = now.toString(QStringLiteral("yyyyMMdd"));
    step.updateTime = now.toString(QStringLiteral("HHmmss"));
    quint16 status = DimseStatus::Success;
    if (UPSResourceProcessor::update(incoming, status))
        return DimseStatus::Success;
    // Should update fail without setting a status, the variable still holds the Success it began
    // with, which must not be sent for a failed change, so ProcessingFailure takes its place. A
    // status that was set, such as 0xC310, goes out as it is.
    return status == DimseStatus::Success ? DimseStatus::ProcessingFailure : status;
}

// The reason, for the response, why an N-SET that names the state is refused: only a state change
// (N-ACTION) moves a workitem.
std::unique_ptr<DcmDataset> stateChangeRefusal()
{
    auto detail = std::make_unique<DcmDataset>();
    detail->putAndInsertTagKey(DCM_AttributeIdentifierList, DCM_ProcedureStepState);
    // Error Comment is an LO value, at most 64 characters long; this text has 45.
    detail->putAndInsertString(DCM_ErrorComment, "Procedure Step State changes only by N-ACTION");
    return detail;
}

}  // namespace

OFCondition UpsNSetHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                       T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_SetRQ& request = message->msg.NSetRQ;
    LogStream(LogLevel::Trace, context.connectionNumber, LogModuleTag::UwlService)
        << "N-Set: execute request with SOP Class UID: " << request.RequestedSOPClassUID;
    Dicom::ReceivedDataSet dataset(context.association);
    const OFCondition received = MppsExchange::receive(context, *message, presentationContextId, dataset,
                                                       "N-Set: cannot receive dataset", LogModuleTag::UwlService);
    // As no response exists yet, running out of resources also returns from here without one being
    // sent by this method.
    if (received.bad() || dataset.outOfResources())
        return received;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_SET_RSP;
    T_DIMSE_N_SetRSP& set = response.msg.NSetRSP;
    fillNServiceResponse(set, request.MessageID, request.RequestedSOPClassUID, request.RequestedSOPInstanceUID);
    // These bits mark the optional class and instance UIDs as present; without them DCMTK leaves
    // both out of the response.
    set.opts = O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID;
    const QString instanceUid = QString::fromLatin1(request.RequestedSOPInstanceUID);
    std::unique_ptr<DcmDataset> refusal;
    QString uidRefusal;
    if (!UpsSopClasses::serves(context, "N-Set", DIMSE_N_SET_RQ, request.RequestedSOPClassUID)) {
        set.DimseStatus = DimseStatus::UnrecognizedOperation;
    } else if (instanceUid.isEmpty()) {
        // Without a UID there is no workitem to change; the status goes out without a detail.
        set.DimseStatus = DimseStatus::InvalidObjectInstance;
    } else if (uidRefusal = CommandInstanceUid::refusal(context, "N-Set", LogModuleTag::UwlService);
               !uidRefusal.isEmpty()) {
        set.DimseStatus = DimseStatus::InvalidObjectInstance;
        refusal = UpsRequestTexts::statusDetail(uidRefusal);
    } else if (dataset->tagExists(DCM_ProcedureStepState)) {
        // The tag's presence alone is refused, even with an empty value or the state the workitem
        // already has.
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService)
            << "N-Set: the state of UPS " << instanceUid << " changes only by N-ACTION";
        set.DimseStatus = DimseStatus::InvalidAttributeValue;
        refusal = stateChangeRefusal();
    } else {
        QString textRefusal;
        set.DimseStatus = MppsExchange::guardedStatus(
            context, "N-Set", [&] { return upsNSetUpdate(context, *dataset, instanceUid, textRefusal); },
            LogModuleTag::UwlService);
        // Filled through the lambda's reference, so it can be read only once guardedStatus has
        // returned.
        if (!textRefusal.isEmpty())
            refusal = UpsRequestTexts::statusDetail(textRefusal);
    }
    return MppsExchange::send(context, presentationContextId, response, "N-Set: cannot send error response",
                              LogModuleTag::UwlService, nullptr, refusal.get());
}
