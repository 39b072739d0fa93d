/*
 * Answers a UPS N-CREATE request: receives the data set, checks the SOP class and the UID, stores
 * a new workitem and sends the response. The response is filled before those checks and the
 * workitem takes its UID from it, so the UID stored and the UID answered are the same. The last
 * step, create, checks the attributes, then the texts, and only then inserts. Refusals over the
 * UID or the texts also carry a written reason as status detail.
 */
#include "dimse/handlers/UpsNCreateHandler.h"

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

// One attribute that must be there, with the name the log gives it when it is not.
struct Required {
    DcmTagKey tag;
    const char* name;
};

// The attributes a creator must send (type 1 on creation), in the order they are checked. The
// rest of the workitem (patient, request, performer) may be empty or absent.
const Required upsCreateRequired[] = {
    {DCM_ScheduledProcedureStepPriority, "Step Priority"}, {DCM_InputReadinessState, "Input Readiness State"},
    {DCM_ProcedureStepLabel, "Procedure Step Label"},      {DCM_ScheduledProcedureStepStartDateTime, "Start DateTime"},
    {DCM_ProcedureStepState, "Procedure Step State"},
};

LogStream createErrorLine(const Dicom::AssociationContext& context)
{
    return LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService);
}

// The refusal of a request that cannot create a workitem, or success.
Uint16 createRefusal(const Dicom::AssociationContext& context, const UpsDataset& attributes, const QString& uid)
{
    // The first missing attribute ends the check: a request lacking both the priority and the
    // label is logged for the priority alone.
    for (const Required& attribute : upsCreateRequired) {
        if (!attributes.has(attribute.tag)) {
            createErrorLine(context) << "N-Create: cannot acquire " << attribute.name << ". Error: Tag Not Found";
            return DimseStatus::MissingAttribute;
        }
    }
    // Creating does not claim: a UID sent here is refused, not dropped, and claiming is left to
    // Change UPS State.
    if (!attributes.text(DCM_TransactionUID).isEmpty()) {
        createErrorLine(context) << "N-Create: Transaction UID must be empty";
        return DimseStatus::ProcessingFailure;
    }
    // Being present is not enough: a state of IN PROGRESS passes the loop above and is refused
    // here with UpsNotScheduled.
    const QString state = attributes.text(DCM_ProcedureStepState);
    if (state != UpsState::Scheduled) {
        createErrorLine(context) << "N-Create: when UPS creating, the state must be SCHEDULED. Actual state: " << state;
        return DimseStatus::UpsNotScheduled;
    }
    // The database is asked last, so a request refused for its attributes costs no lookup.
    SqlConnection connection;
    const DbResult<int> existing = UWLDAO::findStepId(connection, uid);
    // The lookup has three outcomes: failed, found, nothing found. A failure must be told apart
    // from finding nothing, or a database error would pass for a free UID.
    if (existing.isFailure()) {
        createErrorLine(context) << "N-Create: cannot look UPS " << uid << " up: " << existing.error().text();
        return DimseStatus::ProcessingFailure;
    }
    if (existing) {
        createErrorLine(context) << "N-Create: UPS with UID " << uid << " already exists";
        return DimseStatus::DuplicateSopInstance;
    }
    return DimseStatus::Success;
}

// `textRefusal` says why texts that can't be kept as sent are refused.
Uint16 create(const Dicom::AssociationContext& context, DcmDataset& dataset, const QString& instanceUid,
              QString& textRefusal)
{
    const UpsDataset attributes(dataset);
    const Uint16 refusal = createRefusal(context, attributes, instanceUid);
    if (refusal != DimseStatus::Success)
        return refusal;
    // Built before the texts are checked, because the check takes both the data set and the
    // workitem made from it.
    UnifiedProceduresWorklist workitem = attributes.newWorkitem(instanceUid);
    textRefusal = UpsRequestTexts::refusal(dataset, workitem);
    // An empty text means nothing is refused. Otherwise the reason reaches the caller through
    // textRefusal, and nothing has been inserted yet.
    if (!textRefusal.isEmpty()) {
        createErrorLine(context) << "N-Create: " << textRefusal;
        return DimseStatus::InvalidAttributeValue;
    }
    // insert gives no cause here, so its failure is answered with the general ProcessingFailure.
    if (UPSResourceProcessor::insert(workitem))
        return DimseStatus::Success;
    createErrorLine(context) << "N-Create: cannot create UWL";
    return DimseStatus::ProcessingFailure;
}

}  // namespace

OFCondition UpsNCreateHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                          T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_CreateRQ& request = message->msg.NCreateRQ;
    Dicom::ReceivedDataSet dataset(context.association);
    const OFCondition received = MppsExchange::receive(context, *message, presentationContextId, dataset,
                                                       "N-Create: cannot receive dataset", LogModuleTag::UwlService);
    // A data set that ran out of resources ends the request here too, even when the condition is
    // good; this method then sends no response itself.
    if (received.bad() || dataset.outOfResources())
        return received;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_CREATE_RSP;
    T_DIMSE_N_CreateRSP& created = response.msg.NCreateRSP;
    fillNCreateResponse(created, request);
    // Must come after fillNCreateResponse: until then the response names no UID.
    const QString instanceUid = QString::fromLatin1(created.AffectedSOPInstanceUID);

    // Shared by the UID check and by create, which fills it through the lambda's reference.
    QString refusal;
    // The class is checked first: under a class that does not serve N-CREATE, neither the UID nor
    // the data set is looked at.
    if (!UpsSopClasses::serves(context, "N-Create", DIMSE_N_CREATE_RQ, request.AffectedSOPClassUID)) {
        created.DimseStatus = DimseStatus::UnrecognizedOperation;
    } else if (refusal = CommandInstanceUid::refusal(context, "N-Create", LogModuleTag::UwlService);
               !refusal.isEmpty()) {
        created.DimseStatus = DimseStatus::InvalidObjectInstance;
    } else {
        created.DimseStatus = MppsExchange::guardedStatus(
            context, "N-Create", [&] { return create(context, *dataset, instanceUid, refusal); },
            LogModuleTag::UwlService);
    }
    // send gets a bare pointer, so the detail has to live until it returns. A missing attribute
    // leaves refusal empty, so 0x0120 goes out without a detail.
    const std::unique_ptr<DcmDataset> detail = refusal.isEmpty() ? nullptr : UpsRequestTexts::statusDetail(refusal);
    return MppsExchange::send(context, presentationContextId, response, "N-Create: cannot send error response",
                              LogModuleTag::UwlService, nullptr, detail.get());
}
