/*
 * Answers a peer's C-FIND, C-GET or C-MOVE by asking a callback for one response at a time and
 * sending each before the next is asked for, until a status is no longer pending. The three entry
 * points only adapt their DCMTK callback and send function to a common pair of steps; provide runs
 * the one loop behind them. C-GET and C-MOVE pass through retrieve and can let the identifier go
 * before the loop, while C-FIND keeps it for its callback and may trim it after the first answer.
 */
#include "dimse/QueryProvider.h"

#include "dimse/DimseStatus.h"
#include "dimse/ReceivedDataSet.h"

#include "dcmtk/dcmnet/cond.h"

#include <functional>
#include <memory>

namespace Dicom {

namespace {

// Out of resources, unable to calculate the number of matches (C-GET, C-MOVE).
constexpr Uint16 retrieveOutOfResources = 0xA701;

// One response of the loop: the callback's answer to the identifier (none once let go), then its
// sending. The callback fills the response's status and what goes with it.
template <typename Response>
struct ProviderSteps {
    std::function<void(bool cancelled, DcmDataset* identifier, int responseCount, Response& response,
                       DcmDataset** identifiers, DcmDataset** statusDetail)>
        answer;
    std::function<OFCondition(Response& response, DcmDataset* identifiers, DcmDataset* statusDetail)> send;
    // Leaves in the identifier what the answers after the first read, once the first is formed;
    // none: the identifier is kept whole.
    std::function<void(DcmDataset& identifier)> keep;
};

// A bad condition means that a read, the cancel check or a send failed, or that the contexts
// differ. A request refused for want of resources returns its send's condition, so it counts as
// good once the refusal has gone out.
template <typename Request, typename Response>
OFCondition provide(T_ASC_Association* association, T_ASC_PresentationContextID context, const Request& request,
                    Uint16 noPlaceStatus, Uint16 cancelStatus, const std::function<void(DcmDataset*)>& form,
                    const ProviderSteps<Response>& steps)
{
    ReceivedDataSet identifier(association);
    T_ASC_PresentationContextID dataContext = context;
    OFCondition condition = identifier.receive(DIMSE_BLOCKING, 0, &dataContext);
    Response response{};
    // Tested before the condition, which is bad in this case too: the other order would return
    // without answering the peer.
    if (identifier.outOfResources()) {
        response.DimseStatus = noPlaceStatus;
        return steps.send(response, nullptr, nullptr);
    }
    if (condition.bad())
        return condition;
    if (dataContext != context)
        return makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                                   "DIMSE: Presentation Contexts of Command and Data Differ");
    // What the handler needs must be copied out by `form`: release() frees the data set, and get()
    // then gives null to every callback below.
    if (form) {
        form(identifier.get());
        identifier.release();
    }
    // A fresh response has status 0, which is success: without this the loop would end before its
    // first answer.
    response.DimseStatus = DimseStatus::Pending;
    bool cancelled = false;
    for (int responseCount = 1; DICOM_PENDING_STATUS(response.DimseStatus); ++responseCount) {
        // Good means a cancel for this message came, and no data available means nothing did. The
        // check runs once a round, so a cancel that comes while an answer is formed or sent is
        // seen in the next round.
        condition = DIMSE_checkForCancelRQ(association, context, request.MessageID);
        if (condition.good())
            cancelled = true;
        else if (condition != DIMSE_NODATAAVAILABLE)
            return condition;
        DcmDataset* identifiers = nullptr;
        DcmDataset* statusDetail = nullptr;
        steps.answer(cancelled, identifier.get(), responseCount, response, &identifiers, &statusDetail);
        // Owned from here, so what the callback handed over is freed on every way out of the
        // round, a failed send included.
        const std::unique_ptr<DcmDataset> ownedIdentifiers(identifiers);
        const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
        // Only answers to come read what is kept.
        const bool answersToCome = DICOM_PENDING_STATUS(response.DimseStatus) && !cancelled;
        // Runs after the first callback, which sees the whole identifier, and before the first
        // send, which may wait on the peer. A search whose first answer is final, or that is
        // cancelled by then, skips it. On failure the callback's first answer is dropped and the
        // refusal is the only response sent.
        if (responseCount == 1 && steps.keep && answersToCome && !identifier.keepOnly(steps.keep)) {
            response = Response{};
            response.DimseStatus = noPlaceStatus;
            return steps.send(response, nullptr, nullptr);
        }
        // The callback is still called once with `cancelled` set, so it can finish its work, but
        // its status is replaced. The cancel status is not pending, so this response is the last.
        if (cancelled)
            response.DimseStatus = cancelStatus;
        condition = steps.send(response, identifiers, statusDetail);
        if (condition.bad())
            return condition;
    }
    return condition;
}

// A C-GET or C-MOVE: their callbacks and responses differ only in their types.
template <typename Response, typename Request, typename Callback, typename Send>
OFCondition retrieve(T_ASC_Association* association, T_ASC_PresentationContextID context, Request* request,
                     Callback callback, void* callbackData, Uint16 cancelStatus, Send send,
                     const std::function<void(DcmDataset*)>& form)
{
    ProviderSteps<Response> steps;
    steps.answer = [=](bool cancelled, DcmDataset* identifier, int responseCount, Response& response,
                       DcmDataset** identifiers, DcmDataset** statusDetail) {
        // These callbacks take the status detail before the identifiers, the reverse of C-FIND's.
        // Both have the same type, so the compiler would not notice a swap.
        callback(callbackData, cancelled, request, identifier, responseCount, &response, statusDetail, identifiers);
    };
    steps.send = [=](Response& response, DcmDataset* identifiers, DcmDataset* statusDetail) {
        return send(association, context, request, &response, identifiers, statusDetail);
    };
    // `keep` stays empty here, so without a `form` the callbacks get the whole identifier to the
    // end.
    return provide(association, context, *request, retrieveOutOfResources, cancelStatus, form, steps);
}

}  // namespace

OFCondition QueryProvider::find(T_ASC_Association* association, T_ASC_PresentationContextID context,
                                T_DIMSE_C_FindRQ* request, DIMSE_FindProviderCallback callback, void* callbackData,
                                const std::function<void(DcmDataset&)>& keep)
{
    ProviderSteps<T_DIMSE_C_FindRSP> steps;
    // Capturing by reference is enough: the steps are used only inside provide, which returns
    // before this call's arguments go.
    steps.answer = [&](bool cancelled, DcmDataset* identifier, int responseCount, T_DIMSE_C_FindRSP& response,
                       DcmDataset** identifiers, DcmDataset** statusDetail) {
        callback(callbackData, cancelled, request, identifier, responseCount, &response, identifiers, statusDetail);
    };
    steps.send = [&](T_DIMSE_C_FindRSP& response, DcmDataset* identifiers, DcmDataset* statusDetail) {
        return DIMSE_sendFindResponse(association, context, request, &response, identifiers, statusDetail);
    };
    steps.keep = keep;
    return provide(association, context, *request, DimseStatus::RefusedOutOfResources,
                   STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest, nullptr, steps);
}

OFCondition QueryProvider::get(T_ASC_Association* association, T_ASC_PresentationContextID context,
                               T_DIMSE_C_GetRQ* request, DIMSE_GetProviderCallback callback, void* callbackData,
                               const std::function<void(DcmDataset*)>& form)
{
    return retrieve<T_DIMSE_C_GetRSP>(association, context, request, callback, callbackData,
                                      STATUS_GET_Cancel_SubOperationsTerminatedDueToCancelIndication,
                                      DIMSE_sendGetResponse, form);
}

OFCondition QueryProvider::move(T_ASC_Association* association, T_ASC_PresentationContextID context,
                                T_DIMSE_C_MoveRQ* request, DIMSE_MoveProviderCallback callback, void* callbackData,
                                const std::function<void(DcmDataset*)>& form)
{
    return retrieve<T_DIMSE_C_MoveRSP>(association, context, request, callback, callbackData,
                                       STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication,
                                       DIMSE_sendMoveResponse, form);
}

}
