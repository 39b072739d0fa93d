/*
 * Plays the answering side of a DICOM storage commitment: it takes in the N-ACTION's data set and
 * replies, builds a report from that request and sends the report as an N-EVENT-REPORT. The calls
 * follow that order, since report reads the data set that answerAction hands over, and sendReport
 * takes what report returns. The event type is not passed along but worked out from the report's
 * contents, so the two agree.
 */
#include "CommitmentReplies.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace CommitmentReplies {
namespace {

constexpr int commitmentRepliesNetworkTimeoutSeconds = 20;
const char* const commitmentRepliesPushModel = UID_StorageCommitmentPushModelSOPClass;
const char* const commitmentRepliesPushModelInstance = UID_StorageCommitmentPushModelSOPInstance;
constexpr Uint16 allCommitted = 1;
constexpr Uint16 failuresExist = 2;
constexpr Uint16 processingFailure = 0x0110;

void appendItem(DcmDataset& dataset, const DcmTagKey& sequence, DcmItem& reference, bool failed)
{
    DcmItem* item = nullptr;
    // Item number -2 asks DCMTK for a new item at the end, creating the sequence if needed, so
    // repeated calls add to the earlier items instead of overwriting them.
    if (dataset.findOrCreateSequenceItem(sequence, item, -2).bad())
        return;
    OFString value;
    reference.findAndGetOFString(DCM_ReferencedSOPClassUID, value);
    item->putAndInsertString(DCM_ReferencedSOPClassUID, value.c_str());
    reference.findAndGetOFString(DCM_ReferencedSOPInstanceUID, value);
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, value.c_str());
    if (failed)
        item->putAndInsertUint16(DCM_FailureReason, processingFailure);
}

}  // namespace

OFCondition answerAction(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                         const T_DIMSE_N_ActionRQ& action, std::unique_ptr<DcmDataset>& request)
{
    DcmDataset* received = nullptr;
    OFCondition condition
        = DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, commitmentRepliesNetworkTimeoutSeconds,
                                       &contextId, &received, nullptr, nullptr);
    // Takes ownership before the condition is looked at, so a data set handed back along with an
    // error is freed too.
    request.reset(received);
    if (condition.bad())
        return condition;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_ACTION_RSP;
    T_DIMSE_N_ActionRSP& answer = response.msg.NActionRSP;
    answer.MessageIDBeingRespondedTo = action.MessageID;
    OFStandard::strlcpy(answer.AffectedSOPClassUID, commitmentRepliesPushModel, sizeof(answer.AffectedSOPClassUID));
    OFStandard::strlcpy(answer.AffectedSOPInstanceUID, commitmentRepliesPushModelInstance,
                        sizeof(answer.AffectedSOPInstanceUID));
    answer.ActionTypeID = action.ActionTypeID;
    answer.DimseStatus = STATUS_Success;
    answer.DataSetType = DIMSE_DATASET_NULL;
    // Marks the optional fields filled in above as present; DCMTK leaves a field out of the
    // response if its flag is missing.
    answer.opts = O_NACTION_AFFECTEDSOPCLASSUID | O_NACTION_AFFECTEDSOPINSTANCEUID | O_NACTION_ACTIONTYPEID;
    return DIMSE_sendMessageUsingMemoryData(association, contextId, &response, nullptr, nullptr, nullptr, nullptr);
}

std::unique_ptr<DcmDataset> report(DcmDataset& request, int committed)
{
    auto result = std::make_unique<DcmDataset>();
    OFString transactionUid;
    request.findAndGetOFString(DCM_TransactionUID, transactionUid);
    result->putAndInsertString(DCM_TransactionUID, transactionUid.c_str());
    DcmSequenceOfItems* references = nullptr;
    // A request without references gives a report with only the transaction UID, which eventType
    // reads as all committed.
    if (request.findAndGetSequence(DCM_ReferencedSOPSequence, references).bad() || references == nullptr)
        return result;
    for (unsigned long i = 0; i < references->card(); ++i) {
        // Position alone decides: with three references and `committed` 1, index 0 goes to the
        // referenced sequence and indexes 1 and 2 to the failed one. With INT_MAX as the limit,
        // every reference counts as committed.
        const bool failed = i >= static_cast<unsigned long>(committed);
        appendItem(*result, failed ? DCM_FailedSOPSequence : DCM_ReferencedSOPSequence, *references->getItem(i),
                   failed);
    }
    return result;
}

Uint16 eventType(DcmDataset& report)
{
    return report.tagExists(DCM_FailedSOPSequence) ? failuresExist : allCommitted;
}

OFCondition sendReport(T_ASC_Association* association, T_ASC_PresentationContextID contextId, DcmDataset& report)
{
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ& request = message.msg.NEventReportRQ;
    // Takes the number from the association's own counter and moves it on, so the next message
    // numbered from it gets a different ID.
    request.MessageID = association->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, commitmentRepliesPushModel, sizeof(request.AffectedSOPClassUID));
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, commitmentRepliesPushModelInstance,
                        sizeof(request.AffectedSOPInstanceUID));
    request.EventTypeID = eventType(report);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    OFCondition condition
        = DIMSE_sendMessageUsingMemoryData(association, contextId, &message, nullptr, &report, nullptr, nullptr);
    if (condition.bad())
        return condition;
    T_DIMSE_Message response{};
    T_ASC_PresentationContextID responseContext = 0;
    // The condition returned is that of receiving the response command, within the time-out.
    return DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, commitmentRepliesNetworkTimeoutSeconds,
                                &responseContext, &response, nullptr);
}

}
