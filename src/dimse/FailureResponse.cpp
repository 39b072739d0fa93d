/*
 * Answers C- and N-service requests with a response that carries a status and no data set. send()
 * first checks that the command has a response and reads the announced data set off the
 * association, then goes on to sendResponse(); respond() goes there directly. sendResponse() uses
 * DCMTK's own senders for the C-services and leaves the others to the two sendNResponse()
 * functions, of which one picks the response type and the other builds the message. Nothing is
 * kept between calls.
 */
#include "dimse/FailureResponse.h"

namespace FailureResponse {

T_DIMSE_DataSetType announcedDataSet(const T_DIMSE_Message& request)
{
    // The request types share a union, so only the member that belongs to CommandField may be
    // read; hence a case for each type, though the field has the same name in all of them.
    switch (request.CommandField) {
    case DIMSE_C_STORE_RQ:
        return request.msg.CStoreRQ.DataSetType;
    case DIMSE_C_GET_RQ:
        return request.msg.CGetRQ.DataSetType;
    case DIMSE_C_FIND_RQ:
        return request.msg.CFindRQ.DataSetType;
    case DIMSE_C_MOVE_RQ:
        return request.msg.CMoveRQ.DataSetType;
    case DIMSE_C_ECHO_RQ:
        return request.msg.CEchoRQ.DataSetType;
    case DIMSE_N_EVENT_REPORT_RQ:
        return request.msg.NEventReportRQ.DataSetType;
    case DIMSE_N_GET_RQ:
        return request.msg.NGetRQ.DataSetType;
    case DIMSE_N_SET_RQ:
        return request.msg.NSetRQ.DataSetType;
    case DIMSE_N_ACTION_RQ:
        return request.msg.NActionRQ.DataSetType;
    case DIMSE_N_CREATE_RQ:
        return request.msg.NCreateRQ.DataSetType;
    // N-DELETE requests, C-CANCEL and responses end up here.
    default:
        return DIMSE_DATASET_NULL;
    }
}

namespace {

// The data set stays on the wire until it is read; without this the next command read would
// take its fragments for a command.
OFCondition dropAnnouncedDataSet(T_ASC_Association* association, const T_DIMSE_Message& request)
{
    // Without this check the blocking read below would wait for fragments that the peer never
    // sends.
    if (announcedDataSet(request) == DIMSE_DATASET_NULL)
        return EC_Normal;
    DIC_UL bytesRead = 0;
    DIC_UL pdvCount = 0;
    // In blocking mode DCMTK does not use the time-out, so the 0 does not mean giving up at once.
    // The two counts are outputs the call asks for; nothing here needs them.
    return DIMSE_ignoreDataSet(association, DIMSE_BLOCKING, 0, &bytesRead, &pdvCount);
}

using Messages = decltype(T_DIMSE_Message::msg);

// N-service responses have no sender of their own in DCMTK: every field but the message id, the
// status and "no data set" stays empty.
template <typename Fields>
OFCondition sendNResponse(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                          T_DIMSE_Command command, Fields Messages::*member, DIC_US messageId, std::uint16_t status)
{
    T_DIMSE_Message response{};
    response.CommandField = command;
    // The member pointer selects the part of the union that is filled in. It has to belong to the
    // command passed with it, since DCMTK picks the member to encode by CommandField.
    Fields& fields = response.msg.*member;
    fields.MessageIDBeingRespondedTo = messageId;
    fields.DimseStatus = status;
    fields.DataSetType = DIMSE_DATASET_NULL;
    // The null arguments stand for no status detail, no data set and no progress callback.
    return DIMSE_sendMessageUsingMemoryData(association, presentationContextId, &response, nullptr, nullptr, nullptr,
                                            nullptr);
}

OFCondition sendNResponse(T_ASC_Association* association, T_ASC_PresentationContextID id,
                          const T_DIMSE_Message& request, std::uint16_t status)
{
    const auto& rq = request.msg;
    // Each case pairs a response command with its union member and takes the message id from the
    // request's own member; the peer matches the response to its request by that id.
    switch (request.CommandField) {
    case DIMSE_N_EVENT_REPORT_RQ:
        return sendNResponse(association, id, DIMSE_N_EVENT_REPORT_RSP, &Messages::NEventReportRSP,
                             rq.NEventReportRQ.MessageID, status);
    case DIMSE_N_GET_RQ:
        return sendNResponse(association, id, DIMSE_N_GET_RSP, &Messages::NGetRSP, rq.NGetRQ.MessageID, status);
    case DIMSE_N_SET_RQ:
        return sendNResponse(association, id, DIMSE_N_SET_RSP, &Messages::NSetRSP, rq.NSetRQ.MessageID, status);
    case DIMSE_N_ACTION_RQ:
        return sendNResponse(association, id, DIMSE_N_ACTION_RSP, &Messages::NActionRSP, rq.NActionRQ.MessageID,
                             status);
    case DIMSE_N_CREATE_RQ:
        return sendNResponse(association, id, DIMSE_N_CREATE_RSP, &Messages::NCreateRSP, rq.NCreateRQ.MessageID,
                             status);
    case DIMSE_N_DELETE_RQ:
        return sendNResponse(association, id, DIMSE_N_DELETE_RSP, &Messages::NDeleteRSP, rq.NDeleteRQ.MessageID,
                             status);
    // Only respond() can get here with such a command, as send() turns it away beforehand.
    default:
        return DIMSE_BADCOMMANDTYPE;
    }
}

OFCondition sendResponse(T_ASC_Association* association, T_DIMSE_Message& request,
                         T_ASC_PresentationContextID presentationContextId, std::uint16_t status)
{
    // DCMTK's C-service senders take the message id from the request passed to them, so the status
    // is all that has to be set. The null arguments leave out the data set and the status detail.
    switch (request.CommandField) {
    case DIMSE_C_STORE_RQ: {
        T_DIMSE_C_StoreRSP response{};
        response.DimseStatus = status;
        return DIMSE_sendStoreResponse(association, presentationContextId, &request.msg.CStoreRQ, &response, nullptr);
    }
    case DIMSE_C_GET_RQ: {
        T_DIMSE_C_GetRSP response{};
        response.DimseStatus = status;
        return DIMSE_sendGetResponse(association, presentationContextId, &request.msg.CGetRQ, &response, nullptr,
                                     nullptr);
    }
    case DIMSE_C_FIND_RQ: {
        T_DIMSE_C_FindRSP response{};
        response.DimseStatus = status;
        return DIMSE_sendFindResponse(association, presentationContextId, &request.msg.CFindRQ, &response, nullptr,
                                      nullptr);
    }
    case DIMSE_C_MOVE_RQ: {
        T_DIMSE_C_MoveRSP response{};
        response.DimseStatus = status;
        return DIMSE_sendMoveResponse(association, presentationContextId, &request.msg.CMoveRQ, &response, nullptr,
                                      nullptr);
    }
    case DIMSE_C_ECHO_RQ:
        return DIMSE_sendEchoResponse(association, presentationContextId, &request.msg.CEchoRQ, status, nullptr);
    // Also takes commands that have no response; sendNResponse() then returns DIMSE_BADCOMMANDTYPE
    // without sending.
    default:
        return sendNResponse(association, presentationContextId, request, status);
    }
}

}

// Has to name the same requests as the cases of sendResponse() and sendNResponse() together. One
// missing here would never be answered by send(); one added only here would have its data set read
// and then fail with DIMSE_BADCOMMANDTYPE.
bool canBeAnswered(T_DIMSE_Command command)
{
    switch (command) {
    case DIMSE_C_STORE_RQ:
    case DIMSE_C_GET_RQ:
    case DIMSE_C_FIND_RQ:
    case DIMSE_C_MOVE_RQ:
    case DIMSE_C_ECHO_RQ:
    case DIMSE_N_EVENT_REPORT_RQ:
    case DIMSE_N_GET_RQ:
    case DIMSE_N_SET_RQ:
    case DIMSE_N_ACTION_RQ:
    case DIMSE_N_CREATE_RQ:
    case DIMSE_N_DELETE_RQ:
        return true;
    default:
        return false;
    }
}

OFCondition send(T_ASC_Association* association, T_DIMSE_Message& request,
                 T_ASC_PresentationContextID presentationContextId, std::uint16_t status)
{
    // Checked before anything is read, so the association is left untouched for a command without
    // a response.
    if (!canBeAnswered(request.CommandField))
        return DIMSE_BADCOMMANDTYPE;
    // After a failed read it is unknown where the next command starts, so the error is returned
    // and no response is sent.
    const OFCondition dropped = dropAnnouncedDataSet(association, request);
    if (dropped.bad())
        return dropped;
    return sendResponse(association, request, presentationContextId, status);
}

// Reads nothing from the association: called while the data set is still unread, it would leave
// the fragments to be taken for the next command.
OFCondition respond(T_ASC_Association* association, T_DIMSE_Message& request,
                    T_ASC_PresentationContextID presentationContextId, std::uint16_t status)
{
    return sendResponse(association, request, presentationContextId, status);
}

}
