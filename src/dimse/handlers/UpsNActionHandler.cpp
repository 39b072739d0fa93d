/*
 * Carries out N-ACTION on a UPS workitem: a change of state or a request to cancel. The call
 * operator receives the data set, prepares a response that echoes the request, and runs act under
 * a guard once the SOP class and action are accepted. act checks the instance UID, looks the
 * workitem up and picks the action, whose work UPSResourceProcessor does. The status comes back as
 * the return value, while the text of a refusal comes back through one string passed down the
 * chain and ends up in the status detail.
 */
#include "dimse/handlers/UpsNActionHandler.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/UWLDAO.h"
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

namespace {

// Action Type IDs as DICOM numbers them for UPS. They are compared with what the peer sends, so
// they cannot be renumbered.
constexpr Uint16 changeStateAction = 1;
constexpr Uint16 requestCancelAction = 2;

LogStream upsNActionErrorLine(const Dicom::AssociationContext& context)
{
    return LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService);
}

// `refusal` says why the request's values can't be taken as sent (its Error Comment).
Uint16 changeState(const Dicom::AssociationContext& context, DcmDataset& dataset, const QString& uid, QString& refusal)
{
    refusal = UpsRequestTexts::transactionUidRefusal(dataset);
    if (!refusal.isEmpty()) {
        upsNActionErrorLine(context) << "N-Action: " << refusal;
        return DimseStatus::InvalidAttributeValue;
    }
    const UpsDataset information(dataset);
    const QString transactionUid = information.text(DCM_TransactionUID);
    // Checked before the state, so a request lacking both is answered for its Transaction UID.
    // refusal is still empty here, so this answer carries a status without a detail.
    if (transactionUid.isEmpty()) {
        upsNActionErrorLine(context) << "N-Action: cannot find Transaction UID";
        return DimseStatus::UpsWrongTransactionUid;
    }
    // Asks for presence only: a state sent empty goes on to the processor.
    if (!information.has(DCM_ProcedureStepState)) {
        upsNActionErrorLine(context) << "N-Action: cannot find Procedure Step State";
        return DimseStatus::MissingAttribute;
    }
    // Starts as Success so that a false return can be told apart: if the processor set a status,
    // that one is answered; if it is still Success, no reason was given and the answer becomes
    // ProcessingFailure.
    quint16 status = DimseStatus::Success;
    if (UPSResourceProcessor::changeState(uid, transactionUid, information.text(DCM_ProcedureStepState), status))
        return DimseStatus::Success;
    if (status != DimseStatus::Success)
        return status;
    upsNActionErrorLine(context) << "N-Action: can't update UPS with UID: " << uid;
    return DimseStatus::ProcessingFailure;
}

Uint16 requestCancel(const Dicom::AssociationContext& context, DcmDataset& dataset, const QString& uid,
                     QString& refusal)
{
    // Read before the check, which looks at the reason together with the data set it came from.
    const UpsCancelReason reason = UpsDataset(dataset).cancelReason();
    refusal = UpsRequestTexts::refusal(dataset, reason);
    if (!refusal.isEmpty()) {
        upsNActionErrorLine(context) << "N-Action: " << refusal;
        return DimseStatus::InvalidAttributeValue;
    }
    quint16 status = DimseStatus::Success;
    const bool done = UPSResourceProcessor::requestCancel(uid, reason, status);
    // Failure with no status set gives ProcessingFailure. In the other cases the processor's
    // status is answered as it is, even when the call succeeded, unlike in changeState, which then
    // answers Success.
    return !done && status == DimseStatus::Success ? DimseStatus::ProcessingFailure : status;
}

Uint16 act(const Dicom::AssociationContext& context, const T_DIMSE_N_ActionRQ& request, DcmDataset& dataset,
           QString& refusal)
{
    refusal = CommandInstanceUid::refusal(context, "N-Action", LogModuleTag::UwlService);
    if (!refusal.isEmpty())
        return DimseStatus::InvalidObjectInstance;
    const QString uid = QString::fromLatin1(request.RequestedSOPInstanceUID);
    // The lookup runs in a lambda called on the spot, so its connection goes out of scope before
    // the action starts.
    const DbResult<int> found = [&uid] {
        SqlConnection connection;
        return UWLDAO::findStepId(connection, uid);
    }();
    // Kept apart from the not-found case below, so that a database error never tells the peer that
    // its workitem does not exist.
    if (found.isFailure()) {
        upsNActionErrorLine(context) << "N-Action: cannot receive UPS from database: " << found.error().text();
        return DimseStatus::ProcessingFailure;
    }
    if (found.isNotFound()) {
        upsNActionErrorLine(context) << "N-Action: UPS with SOP Instance UID: " << uid << " is not exist";
        return DimseStatus::UpsDoesNotExist;
    }
    // The workitem is looked up first, so an unknown action on an unknown workitem is answered
    // with UpsDoesNotExist.
    switch (request.ActionTypeID) {
    case changeStateAction:
        return changeState(context, dataset, uid, refusal);
    case requestCancelAction:
        return requestCancel(context, dataset, uid, refusal);
    default:
        upsNActionErrorLine(context) << "N-Action: received ActionType ID is not supported. "
                                     << "Received ActionType ID: " << int(request.ActionTypeID);
        return DimseStatus::NoSuchActionType;
    }
}

}  // namespace

OFCondition UpsNActionHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                          T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_ActionRQ& request = message->msg.NActionRQ;
    Dicom::ReceivedDataSet dataset(context.association);
    const OFCondition received = MppsExchange::receive(context, *message, presentationContextId, dataset,
                                                       "N-Action: cannot receive dataset", LogModuleTag::UwlService);
    // Neither case goes further: without the whole data set there is nothing for act to read.
    if (received.bad() || dataset.outOfResources())
        return received;

    // The empty braces zero the whole message, so fields not set below do not go out with leftover
    // memory.
    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_ACTION_RSP;
    T_DIMSE_N_ActionRSP& acted = response.msg.NActionRSP;
    fillNServiceResponse(acted, request.MessageID, request.RequestedSOPClassUID, request.RequestedSOPInstanceUID);
    acted.ActionTypeID = request.ActionTypeID;
    // DCMTK sends these optional fields only when their flag is set; without the last one the
    // action type assigned above would stay behind.
    acted.opts = O_NACTION_AFFECTEDSOPCLASSUID | O_NACTION_AFFECTEDSOPINSTANCEUID | O_NACTION_ACTIONTYPEID;
    // Declared outside the guarded call because act writes it by reference and it is read after
    // the guard has returned.
    QString refusal;
    if (!UpsSopClasses::serves(context, "N-Action", DIMSE_N_ACTION_RQ, request.RequestedSOPClassUID,
                               request.ActionTypeID))
        acted.DimseStatus = DimseStatus::UnrecognizedOperation;
    else
        acted.DimseStatus = MppsExchange::guardedStatus(
            context, "N-Action", [&] { return act(context, request, *dataset, refusal); }, LogModuleTag::UwlService);
    // Owned here until send has returned, since send gets only the bare pointer. Without a refusal
    // text it is null.
    const std::unique_ptr<DcmDataset> detail = refusal.isEmpty() ? nullptr : UpsRequestTexts::statusDetail(refusal);
    // Success and refusal alike leave through this one send. The returned condition tells how the
    // sending went, not how the action did, which is in DimseStatus.
    return MppsExchange::send(context, presentationContextId, response, "N-Action: cannot send error response",
                              LogModuleTag::UwlService, nullptr, detail.get());
}
