#include "CommitmentScpPeer.h"

#include "dimse/AcceptedAssociation.h"
#include "dimse/OutgoingAssociation.h"
#include "support/FreePort.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <memory>

namespace {

constexpr int networkTimeoutSeconds = 20;
const char* const pushModel = UID_StorageCommitmentPushModelSOPClass;
const char* const pushModelInstance = UID_StorageCommitmentPushModelSOPInstance;
constexpr Uint16 allCommitted = 1;
constexpr Uint16 failuresExist = 2;
constexpr Uint16 processingFailure = 0x0110;

void appendItem(DcmDataset& dataset, const DcmTagKey& sequence, DcmItem& reference, bool failed)
{
    DcmItem* item = nullptr;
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

}

CommitmentScpPeer::CommitmentScpPeer(const QString& aeTitle, Reporting reporting, const StoreService& storeService)
    : m_aeTitle(aeTitle), m_reporting(reporting), m_storeService(storeService)
{
    m_port = freeTcpPort();
    if (ASC_initializeNetwork(NET_ACCEPTOR, m_port, networkTimeoutSeconds, &m_network).bad()) {
        m_network = nullptr;
        return;
    }
    m_thread = std::thread([this] { serve(); });
}

CommitmentScpPeer::~CommitmentScpPeer()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_network != nullptr)
        ASC_dropNetwork(&m_network);
}

void CommitmentScpPeer::serve()
{
    T_ASC_Association* association = nullptr;
    OFCondition condition = ASC_receiveAssociation(m_network, &association, ASC_DEFAULTMAXPDU, nullptr, nullptr,
                                                   OFFalse, DUL_NOBLOCK, networkTimeoutSeconds);
    if (condition.good()) {
        const char* contexts[] = {pushModel};
        const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax};
        condition = ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, contexts, 1, syntaxes, 1);
    }
    if (condition.good())
        condition = ASC_acknowledgeAssociation(association);
    if (condition.good()) {
        answerRequest(association);
        endAcceptedAssociation(association, networkTimeoutSeconds);
    } else if (association != nullptr) {
        ASC_destroyAssociation(&association);
    }
}

OFCondition CommitmentScpPeer::answerRequest(T_ASC_Association* association)
{
    T_ASC_PresentationContextID contextId = 0;
    T_DIMSE_Message message{};
    OFCondition condition =
        DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, networkTimeoutSeconds, &contextId, &message, nullptr);
    if (condition.bad())
        return condition;
    if (message.CommandField != DIMSE_N_ACTION_RQ)
        return DIMSE_BADCOMMANDTYPE;
    DcmDataset* received = nullptr;
    condition = DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, networkTimeoutSeconds, &contextId,
                                             &received, nullptr, nullptr);
    const std::unique_ptr<DcmDataset> request(received);
    if (condition.bad())
        return condition;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_ACTION_RSP;
    T_DIMSE_N_ActionRSP& answer = response.msg.NActionRSP;
    answer.MessageIDBeingRespondedTo = message.msg.NActionRQ.MessageID;
    OFStandard::strlcpy(answer.AffectedSOPClassUID, pushModel, sizeof(answer.AffectedSOPClassUID));
    OFStandard::strlcpy(answer.AffectedSOPInstanceUID, pushModelInstance, sizeof(answer.AffectedSOPInstanceUID));
    answer.ActionTypeID = message.msg.NActionRQ.ActionTypeID;
    answer.DimseStatus = STATUS_Success;
    answer.DataSetType = DIMSE_DATASET_NULL;
    answer.opts = O_NACTION_AFFECTEDSOPCLASSUID | O_NACTION_AFFECTEDSOPINSTANCEUID | O_NACTION_ACTIONTYPEID;
    condition = DIMSE_sendMessageUsingMemoryData(association, contextId, &response, nullptr, nullptr, nullptr, nullptr);
    if (condition.bad())
        return condition;

    const std::unique_ptr<DcmDataset> result = report(*request);
    switch (m_reporting) {
    case Reporting::AllCommitted:
    case Reporting::Partial: return reportOnOwnAssociation(*result);
    case Reporting::OnRequestAssociation: return reportOn(association, contextId, *result);
    case Reporting::Never: break;
    }
    return EC_Normal;
}

std::unique_ptr<DcmDataset> CommitmentScpPeer::report(DcmDataset& request) const
{
    auto result = std::make_unique<DcmDataset>();
    OFString transactionUid;
    request.findAndGetOFString(DCM_TransactionUID, transactionUid);
    result->putAndInsertString(DCM_TransactionUID, transactionUid.c_str());
    DcmSequenceOfItems* references = nullptr;
    if (request.findAndGetSequence(DCM_ReferencedSOPSequence, references).bad() || references == nullptr)
        return result;
    for (unsigned long i = 0; i < references->card(); ++i) {
        const bool failed = m_reporting == Reporting::Partial && i > 0;
        appendItem(*result, failed ? DCM_FailedSOPSequence : DCM_ReferencedSOPSequence, *references->getItem(i),
                   failed);
    }
    return result;
}

OFCondition CommitmentScpPeer::reportOnOwnAssociation(DcmDataset& report) const
{
    Dicom::OutgoingAssociation association;
    Dicom::OutgoingAssociation::Request request;
    request.callingAeTitle = m_aeTitle;
    request.calledAeTitle = m_storeService.calledTitle;
    request.host = QStringLiteral("127.0.0.1");
    request.port = m_storeService.port;
    request.contexts = {{pushModel, {UID_LittleEndianExplicitTransferSyntax}}};
    request.timeoutSeconds = networkTimeoutSeconds;
    const OFCondition opened = association.open(request);
    if (opened.bad())
        return opened;
    const Uint16 eventType = report.tagExists(DCM_FailedSOPSequence) ? failuresExist : allCommitted;
    const OFCondition reported = association.eventReport(pushModel, pushModelInstance, eventType, report).condition;
    association.release();
    return reported;
}

OFCondition CommitmentScpPeer::reportOn(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                                        DcmDataset& report) const
{
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ& request = message.msg.NEventReportRQ;
    request.MessageID = association->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, pushModel, sizeof(request.AffectedSOPClassUID));
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, pushModelInstance, sizeof(request.AffectedSOPInstanceUID));
    request.EventTypeID = allCommitted;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    OFCondition condition =
        DIMSE_sendMessageUsingMemoryData(association, contextId, &message, nullptr, &report, nullptr, nullptr);
    if (condition.bad())
        return condition;
    T_DIMSE_Message response{};
    T_ASC_PresentationContextID responseContext = 0;
    return DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, networkTimeoutSeconds, &responseContext, &response,
                                nullptr);
}
