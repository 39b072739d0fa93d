/*
 * Sends a C-FIND or C-MOVE request as a client and reads the answers one by one until one is not
 * pending or something fails. find and move fill in the message and supply two functions: one
 * picks their response out of DCMTK's message, the other decides whether a data set is to be read
 * after it. The loop in exchange stores each response through the caller's pointer before it calls
 * the second function, which reads it there.
 */
#include "dimse/QueryUser.h"

#include "dimse/ReceivedDataSet.h"

#include "dcmtk/dcmnet/cond.h"

#include <functional>
#include <memory>
#include <string>

namespace Dicom {

namespace {

OFCondition unexpected(const std::string& what)
{
    return makeDcmnetCondition(DIMSEC_UNEXPECTEDRESPONSE, OF_error, ("DIMSE: Unexpected Response " + what).c_str());
}

// Sends the request with its identifier, then reads answers of `answerField` to it until one is
// not pending; each lands in `response` (taken from the answer by `of`), then `dataSetOf` reads the
// data set it carries, if it carries one.
template <typename Response, typename Of, typename DataSetOf>
OFCondition exchange(T_ASC_Association* association, T_ASC_PresentationContextID context, T_DIMSE_Message& request,
                     DIC_US messageId, DcmDataset* identifier, T_DIMSE_Command answerField,
                     T_DIMSE_BlockingMode blocking, int timeout, Response* response, const Of& of,
                     const DataSetOf& dataSetOf)
{
    OFCondition condition
        = DIMSE_sendMessageUsingMemoryData(association, context, &request, nullptr, identifier, nullptr, nullptr);
    // Starting as pending gets the first answer read; a failed send skips the loop and its
    // condition is returned.
    for (DIC_US status = STATUS_Pending; condition.good() && DICOM_PENDING_STATUS(status);) {
        T_DIMSE_Message answer{};
        DcmDataset* statusDetail = nullptr;
        T_ASC_PresentationContextID answerContext = context;
        condition = DIMSE_receiveCommand(association, blocking, timeout, &answerContext, &answer, &statusDetail);
        // The status detail is not handed on, only freed, whichever way the round ends.
        const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
        if (condition.bad())
            return condition;
        // Checked before `of` runs, because the message bodies share a union: another command's
        // bytes would be read as this response.
        if (answer.CommandField != answerField)
            return unexpected("Command Field: " + std::to_string(unsigned(answer.CommandField)));
        *response = of(answer);
        // With request 7 outstanding, an answer to 6 ends the exchange with an error; `response`
        // then already holds that stray answer.
        if (response->MessageIDBeingRespondedTo != messageId)
            return unexpected("MsgId: " + std::to_string(response->MessageIDBeingRespondedTo));
        status = response->DimseStatus;
        // One for each answer, so its memory, and its place if it took one, are given back before
        // the next answer is waited for.
        ReceivedDataSet dataset(association);
        const auto readDataSet = [&] { return dataset.receive(blocking, timeout, &answerContext); };
        // A bad condition ends the loop even while the status is pending, so no answer is read
        // after a failed data set.
        condition = dataSetOf(dataset, readDataSet);
    }
    return condition;
}

}  // namespace

OFCondition QueryUser::find(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_FindRQ* request, DcmDataset* identifier, DIMSE_FindUserCallback callback,
                            void* callbackData, T_DIMSE_BlockingMode blocking, int timeout, T_DIMSE_C_FindRSP* response)
{
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_C_FIND_RQ;
    // Set on the caller's request before it is copied into the message, so that the command
    // announces the identifier sent after it.
    request->DataSetType = DIMSE_DATASET_PRESENT;
    message.msg.CFindRQ = *request;
    int responseCount = 0;
    // A pending answer carries its match, announced or not; another one is taken to carry none.
    const auto match = [&](ReceivedDataSet& dataset, const std::function<OFCondition()>& read) {
        // The final answer is counted but not handed on: with three matches the callback sees 1, 2
        // and 3, and the fourth answer ends the search.
        ++responseCount;
        if (!DICOM_PENDING_STATUS(response->DimseStatus))
            return OFCondition(EC_Normal);
        const OFCondition condition = read();
        // Without a callback the matches are still read, which clears them from the connection
        // before the next command.
        if (condition.good() && callback)
            callback(callbackData, request, responseCount, response, dataset.get());
        return condition;
    };
    return exchange(
        association, context, message, request->MessageID, identifier, DIMSE_C_FIND_RSP, blocking, timeout, response,
        [](T_DIMSE_Message& answer) { return answer.msg.CFindRSP; }, match);
}

OFCondition QueryUser::move(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, T_DIMSE_BlockingMode blocking,
                            int timeout, T_DIMSE_C_MoveRSP* response)
{
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_C_MOVE_RQ;
    request->DataSetType = DIMSE_DATASET_PRESENT;
    message.msg.CMoveRQ = *request;
    const auto failedInstances = [&](ReceivedDataSet&, const std::function<OFCondition()>& read) {
        // Unlike in find, the announcement decides here, whatever the status: a data set left
        // unread would stand where the next command is expected.
        return response->DataSetType == DIMSE_DATASET_NULL ? OFCondition(EC_Normal) : read();
    };
    return exchange(
        association, context, message, request->MessageID, identifier, DIMSE_C_MOVE_RSP, blocking, timeout, response,
        [](T_DIMSE_Message& answer) { return answer.msg.CMoveRSP; }, failedInstances);
}

}
