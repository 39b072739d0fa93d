#include "TestScu.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <gtest/gtest.h>

#include <memory>

TestScu::~TestScu()
{
    if (m_association != nullptr) {
        ASC_abortAssociation(m_association);
        ASC_destroyAssociation(&m_association);
    }
    if (m_network != nullptr)
        ASC_dropNetwork(&m_network);
}

OFCondition TestScu::connect(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle,
                             const std::vector<Context>& contexts)
{
    OFCondition condition = ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &m_network);
    if (condition.bad())
        return condition;
    T_ASC_Parameters* parameters = nullptr;
    condition = ASC_createAssociationParameters(&parameters, ASC_DEFAULTMAXPDU);
    if (condition.bad())
        return condition;
    ASC_setAPTitles(parameters, callingAeTitle.toLatin1().constData(), calledAeTitle.toLatin1().constData(), nullptr);
    ASC_setPresentationAddresses(parameters, "localhost",
                                 QStringLiteral("127.0.0.1:%1").arg(port).toLatin1().constData());
    T_ASC_PresentationContextID id = 1;
    for (const Context& context : contexts) {
        std::vector<const char*> syntaxes;
        for (const std::string& syntax : context.transferSyntaxes)
            syntaxes.push_back(syntax.c_str());
        ASC_addPresentationContext(parameters, id, context.abstractSyntax.c_str(), syntaxes.data(),
                                   static_cast<int>(syntaxes.size()));
        id += 2;
    }
    // The parameters belong to the association from here on, also when the request fails.
    return ASC_requestAssociation(m_network, parameters, &m_association);
}

std::string TestScu::acceptedTransferSyntax(const std::string& abstractSyntax) const
{
    const T_ASC_PresentationContextID id = ASC_findAcceptedPresentationContextID(m_association,
                                                                                 abstractSyntax.c_str());
    if (id == 0)
        return {};
    T_ASC_PresentationContext context;
    if (ASC_findAcceptedPresentationContext(m_association->params, id, &context).bad())
        return {};
    return context.acceptedTransferSyntax;
}

OFCondition TestScu::request(const std::string& abstractSyntax, T_DIMSE_Message& request, DcmDataset* dataset,
                             T_DIMSE_Message& response)
{
    const T_ASC_PresentationContextID id = ASC_findAcceptedPresentationContextID(m_association,
                                                                                 abstractSyntax.c_str());
    if (id == 0)
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    const DIC_US messageId = m_association->nextMsgID++;
    switch (request.CommandField) {
    case DIMSE_C_STORE_RQ: request.msg.CStoreRQ.MessageID = messageId; break;
    case DIMSE_C_FIND_RQ: request.msg.CFindRQ.MessageID = messageId; break;
    case DIMSE_C_GET_RQ: request.msg.CGetRQ.MessageID = messageId; break;
    case DIMSE_C_MOVE_RQ: request.msg.CMoveRQ.MessageID = messageId; break;
    case DIMSE_C_ECHO_RQ: request.msg.CEchoRQ.MessageID = messageId; break;
    case DIMSE_N_EVENT_REPORT_RQ: request.msg.NEventReportRQ.MessageID = messageId; break;
    case DIMSE_N_GET_RQ: request.msg.NGetRQ.MessageID = messageId; break;
    case DIMSE_N_SET_RQ: request.msg.NSetRQ.MessageID = messageId; break;
    case DIMSE_N_ACTION_RQ: request.msg.NActionRQ.MessageID = messageId; break;
    case DIMSE_N_CREATE_RQ: request.msg.NCreateRQ.MessageID = messageId; break;
    case DIMSE_N_DELETE_RQ: request.msg.NDeleteRQ.MessageID = messageId; break;
    default: break;
    }
    OFCondition condition = DIMSE_sendMessageUsingMemoryData(m_association, id, &request, nullptr, dataset, nullptr,
                                                             nullptr);
    if (condition.bad())
        return condition;
    T_ASC_PresentationContextID responseId = 0;
    DcmDataset* statusDetail = nullptr;
    response = T_DIMSE_Message{};
    condition = DIMSE_receiveCommand(m_association, DIMSE_BLOCKING, 0, &responseId, &response, &statusDetail);
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    return condition;
}

OFCondition TestScu::echo(Uint16& status)
{
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_C_ECHO_RQ;
    OFStandard::strlcpy(request.msg.CEchoRQ.AffectedSOPClassUID, UID_VerificationSOPClass, DIC_UI_LEN + 1);
    request.msg.CEchoRQ.DataSetType = DIMSE_DATASET_NULL;
    T_DIMSE_Message response{};
    const OFCondition condition = this->request(UID_VerificationSOPClass, request, nullptr, response);
    status = responseStatus(response);
    return condition;
}

OFCondition TestScu::waitForServerEnd(int timeoutSeconds)
{
    if (!ASC_dataWaiting(m_association, timeoutSeconds))
        return DIMSE_NODATAAVAILABLE;
    T_ASC_PresentationContextID id = 0;
    T_DIMSE_Message message{};
    DcmDataset* statusDetail = nullptr;
    const OFCondition condition = DIMSE_receiveCommand(m_association, DIMSE_BLOCKING, 0, &id, &message,
                                                       &statusDetail);
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    return condition;
}

OFCondition TestScu::release()
{
    const OFCondition condition = ASC_releaseAssociation(m_association);
    ASC_destroyAssociation(&m_association);
    return condition;
}

Uint16 responseStatus(const T_DIMSE_Message& response)
{
    switch (response.CommandField) {
    case DIMSE_C_STORE_RSP: return response.msg.CStoreRSP.DimseStatus;
    case DIMSE_C_FIND_RSP: return response.msg.CFindRSP.DimseStatus;
    case DIMSE_C_GET_RSP: return response.msg.CGetRSP.DimseStatus;
    case DIMSE_C_MOVE_RSP: return response.msg.CMoveRSP.DimseStatus;
    case DIMSE_C_ECHO_RSP: return response.msg.CEchoRSP.DimseStatus;
    case DIMSE_N_EVENT_REPORT_RSP: return response.msg.NEventReportRSP.DimseStatus;
    case DIMSE_N_GET_RSP: return response.msg.NGetRSP.DimseStatus;
    case DIMSE_N_SET_RSP: return response.msg.NSetRSP.DimseStatus;
    case DIMSE_N_ACTION_RSP: return response.msg.NActionRSP.DimseStatus;
    case DIMSE_N_CREATE_RSP: return response.msg.NCreateRSP.DimseStatus;
    case DIMSE_N_DELETE_RSP: return response.msg.NDeleteRSP.DimseStatus;
    default: return 0xFFFF;
    }
}

void expectEchoAnswered(TestScu& scu)
{
    Uint16 status = 0xFFFF;
    ASSERT_TRUE(scu.echo(status).good());
    EXPECT_EQ(status, 0x0000);
}
