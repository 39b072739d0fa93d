/*
 * Sends DIMSE requests over one association and reads the answers, leaving the judgement to the
 * test. After connect, the create, action, get and find calls build a message and pass it through
 * request, which picks the presentation context, fills in the message id and reads the response
 * command. A data set that the response announces has to be read before the next command, since
 * both arrive on the same stream. The last Error Comment is kept in m_errorComment.
 */
#include "TestScu.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

OFCondition TestScu::connect(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle,
                             const std::vector<Context>& contexts,
                             const std::optional<Dicom::OutgoingAssociation::Tls>& tls)
{
    Dicom::OutgoingAssociation::Request request;
    request.callingAeTitle = callingAeTitle;
    request.calledAeTitle = calledAeTitle;
    request.host = QStringLiteral("127.0.0.1");
    request.port = port;
    request.contexts = contexts;
    request.tls = tls;
    return m_association.open(request);
}

std::string TestScu::acceptedTransferSyntax(const std::string& abstractSyntax) const
{
    return m_association.acceptedTransferSyntax(abstractSyntax.c_str());
}

// Only the message id is filled in, and it is written into the caller's message. The caller sets
// the command, the SOP class and a DataSetType that agrees with `dataset`.
OFCondition TestScu::request(const std::string& abstractSyntax, T_DIMSE_Message& request, DcmDataset* dataset,
                             T_DIMSE_Message& response)
{
    const T_ASC_PresentationContextID id = m_association.acceptedContext(abstractSyntax.c_str());
    // Context ids are odd numbers from 1, so 0 can stand for an abstract syntax without an
    // accepted context. Nothing is sent then, and `response` stays untouched.
    if (id == 0)
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    const DIC_US messageId = m_association.nextMessageId();
    // The message id lies in a different member of the msg union for each command, so the command
    // decides where it is written. A new request type needs its own case, or it keeps the id the
    // caller gave it.
    switch (request.CommandField) {
    case DIMSE_C_STORE_RQ:
        request.msg.CStoreRQ.MessageID = messageId;
        break;
    case DIMSE_C_FIND_RQ:
        request.msg.CFindRQ.MessageID = messageId;
        break;
    case DIMSE_C_GET_RQ:
        request.msg.CGetRQ.MessageID = messageId;
        break;
    case DIMSE_C_MOVE_RQ:
        request.msg.CMoveRQ.MessageID = messageId;
        break;
    case DIMSE_C_ECHO_RQ:
        request.msg.CEchoRQ.MessageID = messageId;
        break;
    case DIMSE_N_EVENT_REPORT_RQ:
        request.msg.NEventReportRQ.MessageID = messageId;
        break;
    case DIMSE_N_GET_RQ:
        request.msg.NGetRQ.MessageID = messageId;
        break;
    case DIMSE_N_SET_RQ:
        request.msg.NSetRQ.MessageID = messageId;
        break;
    case DIMSE_N_ACTION_RQ:
        request.msg.NActionRQ.MessageID = messageId;
        break;
    case DIMSE_N_CREATE_RQ:
        request.msg.NCreateRQ.MessageID = messageId;
        break;
    case DIMSE_N_DELETE_RQ:
        request.msg.NDeleteRQ.MessageID = messageId;
        break;
    default:
        break;
    }
    OFCondition condition
        = DIMSE_sendMessageUsingMemoryData(m_association.get(), id, &request, nullptr, dataset, nullptr, nullptr);
    // Without a sent request no response will come, and the blocking read below would wait for
    // one.
    if (condition.bad())
        return condition;
    return receiveCommand(response);
}

OFCondition TestScu::receiveCommand(T_DIMSE_Message& response)
{
    T_ASC_PresentationContextID responseId = 0;
    DcmDataset* statusDetail = nullptr;
    // Cleared first, so that a failed read leaves no status of an earlier response behind.
    response = T_DIMSE_Message{};
    const OFCondition condition
        = DIMSE_receiveCommand(m_association.get(), DIMSE_BLOCKING, 0, &responseId, &response, &statusDetail);
    // DCMTK hands the status detail over to the caller, who must delete it; it is owned here even
    // when the read failed.
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    OFString comment;
    if (statusDetail)
        statusDetail->findAndGetOFString(DCM_ErrorComment, comment);
    // Set on each read, so a response without a comment clears the one before it.
    m_errorComment = comment.c_str();
    return condition;
}

OFCondition TestScu::request(const std::string& abstractSyntax, T_DIMSE_Message& request, DcmDataset* dataset,
                             T_DIMSE_Message& response, std::unique_ptr<DcmDataset>& responseDataset)
{
    // Emptied before anything can fail: a null pointer afterwards means that no data set was read.
    responseDataset.reset();
    // The parameter named request hides the method, hence this->.
    const OFCondition condition = this->request(abstractSyntax, request, dataset, response);
    if (condition.bad() || !responseHasDataSet(response))
        return condition;
    return receiveDataSet(responseDataset);
}

OFCondition TestScu::create(const std::string& sopClass, const char* sopInstanceUid, DcmDataset& attributes,
                            T_DIMSE_Message& response)
{
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_N_CREATE_RQ;
    T_DIMSE_N_CreateRQ& create = request.msg.NCreateRQ;
    OFStandard::strlcpy(create.AffectedSOPClassUID, sopClass.c_str(), sizeof(create.AffectedSOPClassUID));
    // The UID field goes into the command only when its flag is set in opts. Without a UID the
    // flag stays 0 from the initialisation and the field is left out.
    if (sopInstanceUid) {
        OFStandard::strlcpy(create.AffectedSOPInstanceUID, sopInstanceUid, sizeof(create.AffectedSOPInstanceUID));
        create.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
    }
    create.DataSetType = DIMSE_DATASET_PRESENT;
    return this->request(sopClass, request, &attributes, response);
}

OFCondition TestScu::action(const std::string& sopClass, const QString& sopInstanceUid, Uint16 actionType,
                            DcmDataset& information, T_DIMSE_Message& response)
{
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ& action = request.msg.NActionRQ;
    OFStandard::strlcpy(action.RequestedSOPClassUID, sopClass.c_str(), sizeof(action.RequestedSOPClassUID));
    OFStandard::strlcpy(action.RequestedSOPInstanceUID, sopInstanceUid.toLatin1().constData(),
                        sizeof(action.RequestedSOPInstanceUID));
    action.ActionTypeID = actionType;
    // The announced type and the pointer passed on must change together: an empty data set is sent
    // as none, with DIMSE_DATASET_NULL and a null pointer.
    const bool informed = information.card() > 0;
    action.DataSetType = informed ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    return this->request(sopClass, request, informed ? &information : nullptr, response);
}

OFCondition TestScu::get(const std::string& sopClass, const QString& sopInstanceUid, T_DIMSE_Message& response,
                         std::unique_ptr<DcmDataset>& dataset)
{
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_N_GET_RQ;
    T_DIMSE_N_GetRQ& get = request.msg.NGetRQ;
    OFStandard::strlcpy(get.RequestedSOPClassUID, sopClass.c_str(), sizeof(get.RequestedSOPClassUID));
    OFStandard::strlcpy(get.RequestedSOPInstanceUID, sopInstanceUid.toLatin1().constData(),
                        sizeof(get.RequestedSOPInstanceUID));
    // No attribute list is given, which in N-GET asks for all attributes. The request itself
    // carries no data set.
    get.DataSetType = DIMSE_DATASET_NULL;
    return this->request(sopClass, request, nullptr, response, dataset);
}

OFCondition TestScu::findWithEmptyKeys(const std::string& abstractSyntax, const DcmDataset& identifier, int count,
                                       FindAnswer& answer)
{
    // A copy takes the added keys, so the caller's identifier stays as it is.
    DcmDataset keys(identifier);
    // Each odd, and so private, group takes 0xF000 (61440) elements from 0x1000 to 0xFFFF, then
    // the next odd group begins. Key 0 is (0009,1000), key 61439 is (0009,FFFF) and key 61440 is
    // (000B,1000). Without the step to a new group the element number would overflow its 16 bits.
    for (int i = 0; i < count; ++i)
        keys.insertEmptyElement(DcmTag(quint16(0x0009 + 2 * (i / 0xF000)), quint16(0x1000 + i % 0xF000), EVR_LO));
    return find(abstractSyntax, keys, answer);
}

// The first response comes through request and the later ones through receiveResponse, until one
// has a status other than pending. When a read fails, the matches so far are kept, and
// answer.status is that of the last response read, or unchanged if there was none.
OFCondition TestScu::find(const std::string& abstractSyntax, DcmDataset& identifier, FindAnswer& answer)
{
    T_DIMSE_Message query{};
    query.CommandField = DIMSE_C_FIND_RQ;
    T_DIMSE_C_FindRQ& find = query.msg.CFindRQ;
    OFStandard::strlcpy(find.AffectedSOPClassUID, abstractSyntax.c_str(), sizeof(find.AffectedSOPClassUID));
    find.Priority = DIMSE_PRIORITY_MEDIUM;
    find.DataSetType = DIMSE_DATASET_PRESENT;
    T_DIMSE_Message response{};
    std::unique_ptr<DcmDataset> match;
    OFCondition condition = request(abstractSyntax, query, &identifier, response, match);
    while (condition.good()) {
        answer.status = responseStatus(response);
        answer.errorComment = m_errorComment;
        // 0xFF00 and 0xFF01 are the two pending statuses of C-FIND; any other value, success or
        // failure, ends the query.
        if (answer.status != 0xFF00 && answer.status != 0xFF01)
            return condition;
        // A pending response without a data set adds a null entry, so the number of matches equals
        // the number of pending responses.
        answer.matches.push_back(std::move(match));
        condition = receiveResponse(response, match);
    }
    return condition;
}

OFCondition TestScu::receiveResponse(T_DIMSE_Message& response, std::unique_ptr<DcmDataset>& responseDataset)
{
    const OFCondition condition = receiveCommand(response);
    // Drops the data set of the response before, so that it cannot pass for this one's.
    responseDataset.reset();
    if (condition.bad() || !responseHasDataSet(response))
        return condition;
    return receiveDataSet(responseDataset);
}

OFCondition TestScu::receiveDataSet(std::unique_ptr<DcmDataset>& dataset)
{
    T_ASC_PresentationContextID dataId = 0;
    DcmDataset* received = nullptr;
    const OFCondition condition
        = DIMSE_receiveDataSetInMemory(m_association.get(), DIMSE_BLOCKING, 0, &dataId, &received, nullptr, nullptr);
    // Ownership passes to the caller before the condition is looked at, so a data set left by a
    // failed read is freed as well.
    dataset.reset(received);
    return condition;
}

bool TestScu::responseHasDataSet(const T_DIMSE_Message& response)
{
    // The announcement, too, sits in a union member that depends on the command. Commands not
    // listed count as having no data set, so nothing more is read after them.
    switch (response.CommandField) {
    case DIMSE_C_FIND_RSP:
        return response.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_N_GET_RSP:
        return response.msg.NGetRSP.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_N_SET_RSP:
        return response.msg.NSetRSP.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_N_ACTION_RSP:
        return response.msg.NActionRSP.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_N_CREATE_RSP:
        return response.msg.NCreateRSP.DataSetType != DIMSE_DATASET_NULL;
    default:
        return false;
    }
}

OFCondition TestScu::waitForServerEnd(int timeoutSeconds)
{
    // Bounds the wait, as the read below blocks. DIMSE_NODATAAVAILABLE therefore tells a server
    // that stayed silent from one that ended the association.
    if (!ASC_dataWaiting(m_association.get(), timeoutSeconds))
        return DIMSE_NODATAAVAILABLE;
    T_ASC_PresentationContextID id = 0;
    T_DIMSE_Message message{};
    DcmDataset* statusDetail = nullptr;
    const OFCondition condition
        = DIMSE_receiveCommand(m_association.get(), DIMSE_BLOCKING, 0, &id, &message, &statusDetail);
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    // A release or an abort by the peer shows as a bad condition here; a good one means that the
    // server sent a command instead.
    return condition;
}

Uint16 responseStatus(const T_DIMSE_Message& response)
{
    switch (response.CommandField) {
    case DIMSE_C_STORE_RSP:
        return response.msg.CStoreRSP.DimseStatus;
    case DIMSE_C_FIND_RSP:
        return response.msg.CFindRSP.DimseStatus;
    case DIMSE_C_GET_RSP:
        return response.msg.CGetRSP.DimseStatus;
    case DIMSE_C_MOVE_RSP:
        return response.msg.CMoveRSP.DimseStatus;
    case DIMSE_C_ECHO_RSP:
        return response.msg.CEchoRSP.DimseStatus;
    case DIMSE_N_EVENT_REPORT_RSP:
        return response.msg.NEventReportRSP.DimseStatus;
    case DIMSE_N_GET_RSP:
        return response.msg.NGetRSP.DimseStatus;
    case DIMSE_N_SET_RSP:
        return response.msg.NSetRSP.DimseStatus;
    case DIMSE_N_ACTION_RSP:
        return response.msg.NActionRSP.DimseStatus;
    case DIMSE_N_CREATE_RSP:
        return response.msg.NCreateRSP.DimseStatus;
    case DIMSE_N_DELETE_RSP:
        return response.msg.NDeleteRSP.DimseStatus;
    default:
        // Not 0x0000, which means success: a message that holds no response must not look like a
        // successful one.
        return 0xFFFF;
    }
}

void expectEchoAnswered(Dicom::OutgoingAssociation& association)
{
    const Dicom::OutgoingAssociation::Outcome echo = association.echo();
    // Ends only this function; a caller that must not go on after a failure needs
    // ASSERT_NO_FATAL_FAILURE around the call.
    ASSERT_TRUE(echo.condition.good()) << echo.condition.text();
    // Compared as an optional, so an echo without a status fails the check too.
    EXPECT_EQ(echo.status, std::optional<Uint16>(0x0000));
}

void expectEchoAnswered(TestScu& scu)
{
    expectEchoAnswered(scu.outgoing());
}
