#include "dimse/QueryUser.h"

#include "dimse/ReceivedDataSet.h"

#include "dcmtk/dcmnet/cond.h"

#include <memory>
#include <string>

namespace Dicom {

namespace {

OFCondition unexpected(const std::string& what)
{
    return makeDcmnetCondition(DIMSEC_UNEXPECTEDRESPONSE, OF_error, ("DIMSE: Unexpected Response " + what).c_str());
}

// Sends the request with its identifier, then reads answers of `answerField` to it until one is
// not pending; `answered` gets each (its data set parsed, when it carries one).
template <typename Answered>
OFCondition exchange(T_ASC_Association* association, T_ASC_PresentationContextID context, T_DIMSE_Message& request,
                     DIC_US messageId, DcmDataset* identifier, T_DIMSE_Command answerField,
                     T_DIMSE_BlockingMode blocking, int timeout, const Answered& answered)
{
    OFCondition condition
        = DIMSE_sendMessageUsingMemoryData(association, context, &request, nullptr, identifier, nullptr, nullptr);
    for (DIC_US status = STATUS_Pending; condition.good() && DICOM_PENDING_STATUS(status);) {
        T_DIMSE_Message answer{};
        DcmDataset* statusDetail = nullptr;
        T_ASC_PresentationContextID answerContext = context;
        condition = DIMSE_receiveCommand(association, blocking, timeout, &answerContext, &answer, &statusDetail);
        const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
        if (condition.bad())
            return condition;
        if (answer.CommandField != answerField)
            return unexpected("Command Field: " + std::to_string(unsigned(answer.CommandField)));
        ReceivedDataSet dataset(association);
        condition = answered(answer, dataset, blocking, timeout, answerContext, messageId, status);
    }
    return condition;
}

}  // namespace

OFCondition QueryUser::find(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_FindRQ* request, DcmDataset* identifier, DIMSE_FindUserCallback callback,
                            void* callbackData, T_DIMSE_BlockingMode blocking, int timeout,
                            T_DIMSE_C_FindRSP* response)
{
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_C_FIND_RQ;
    request->DataSetType = DIMSE_DATASET_PRESENT;
    message.msg.CFindRQ = *request;
    int responseCount = 0;
    const auto answered = [&](T_DIMSE_Message& answer, ReceivedDataSet& dataset, T_DIMSE_BlockingMode mode,
                              int seconds, T_ASC_PresentationContextID answerContext, DIC_US messageId,
                              DIC_US& status) -> OFCondition {
        *response = answer.msg.CFindRSP;
        if (response->MessageIDBeingRespondedTo != messageId)
            return unexpected("MsgId: " + std::to_string(response->MessageIDBeingRespondedTo));
        status = response->DimseStatus;
        ++responseCount;
        // A pending answer carries its match, announced or not; another one is taken to carry none.
        if (!DICOM_PENDING_STATUS(status))
            return EC_Normal;
        const OFCondition read = dataset.receive(mode, seconds, &answerContext);
        if (read.good() && callback)
            callback(callbackData, request, responseCount, response, dataset.get());
        return read;
    };
    return exchange(association, context, message, request->MessageID, identifier, DIMSE_C_FIND_RSP, blocking,
                    timeout, answered);
}

OFCondition QueryUser::move(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, T_DIMSE_BlockingMode blocking,
                            int timeout, T_DIMSE_C_MoveRSP* response)
{
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_C_MOVE_RQ;
    request->DataSetType = DIMSE_DATASET_PRESENT;
    message.msg.CMoveRQ = *request;
    const auto answered = [&](T_DIMSE_Message& answer, ReceivedDataSet& dataset, T_DIMSE_BlockingMode mode,
                              int seconds, T_ASC_PresentationContextID answerContext, DIC_US messageId,
                              DIC_US& status) -> OFCondition {
        *response = answer.msg.CMoveRSP;
        if (response->MessageIDBeingRespondedTo != messageId)
            return unexpected("MsgId: " + std::to_string(response->MessageIDBeingRespondedTo));
        status = response->DimseStatus;
        if (response->DataSetType == DIMSE_DATASET_NULL)
            return EC_Normal;
        return dataset.receive(mode, seconds, &answerContext);
    };
    return exchange(association, context, message, request->MessageID, identifier, DIMSE_C_MOVE_RSP, blocking,
                    timeout, answered);
}

}
