/*
 * Runs a storage commitment peer that serves a single association on its own thread. The
 * constructor opens the port and starts serve, which negotiates the association, passes it to
 * answerRequest and then ends it. answerRequest replies to the N-ACTION first and reports
 * afterwards, either on the same association or through reportOnOwnAssociation. The thread uses
 * the network handle, so the destructor joins it before dropping the network.
 */
#include "CommitmentScpPeer.h"

#include "CommitmentReplies.h"

#include "dimse/AcceptedAssociation.h"
#include "dimse/OutgoingAssociation.h"
#include "support/FreePort.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <memory>

namespace {

constexpr int commitmentScpPeerNetworkTimeoutSeconds = 20;
const char* const commitmentScpPeerPushModel = UID_StorageCommitmentPushModelSOPClass;
const char* const commitmentScpPeerPushModelInstance = UID_StorageCommitmentPushModelSOPInstance;

}

CommitmentScpPeer::CommitmentScpPeer(const QString& aeTitle, Reporting reporting, const StoreService& storeService)
    : m_aeTitle(aeTitle), m_reporting(reporting), m_storeService(storeService)
{
    m_port = freeTcpPort();
    if (initializeAcceptorNetwork(m_port, commitmentScpPeerNetworkTimeoutSeconds, &m_network).bad()) {
        // A null network is what listening() reports as failure. No thread is started then, so the
        // destructor has nothing to join or drop.
        m_network = nullptr;
        return;
    }
    m_thread = std::thread([this] { serve(); });
}

CommitmentScpPeer::~CommitmentScpPeer()
{
    // Blocks until serve has returned. Dropping the network earlier would take it away from a
    // thread that may still be waiting on it.
    if (m_thread.joinable())
        m_thread.join();
    if (m_network != nullptr)
        ASC_dropNetwork(&m_network);
}

void CommitmentScpPeer::serve()
{
    T_ASC_Association* association = nullptr;
    OFCondition condition = receiveAcceptedAssociation(m_network, &association, commitmentScpPeerNetworkTimeoutSeconds);
    if (condition.good()) {
        const char* contexts[] = {commitmentScpPeerPushModel};
        const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax};
        // Offers one abstract syntax with one transfer syntax, hence both counts of 1.
        condition = ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, contexts, 1, syntaxes, 1);
    }
    if (condition.good())
        condition = ASC_acknowledgeAssociation(association);
    if (condition.good()) {
        answerRequest(association);
        // Ends the association whatever answerRequest returned, so a failed exchange is closed in
        // the same way as a good one.
        endAcceptedAssociation(association, commitmentScpPeerNetworkTimeoutSeconds);
    } else if (association != nullptr) {
        // Reached when receiving, negotiating or acknowledging failed; the pointer is still null
        // if no association was created.
        ASC_destroyAssociation(&association);
    }
}

OFCondition CommitmentScpPeer::answerRequest(T_ASC_Association* association)
{
    T_ASC_PresentationContextID contextId = 0;
    T_DIMSE_Message message{};
    OFCondition condition = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, commitmentScpPeerNetworkTimeoutSeconds,
                                                 &contextId, &message, nullptr);
    if (condition.bad())
        return condition;
    if (message.CommandField != DIMSE_N_ACTION_RQ)
        return DIMSE_BADCOMMANDTYPE;
    std::unique_ptr<DcmDataset> request;
    condition = CommitmentReplies::answerAction(association, contextId, message.msg.NActionRQ, request);
    if (condition.bad())
        return condition;

    // Partial limits the committed instances to 1, so a request for three gives one committed and
    // two failed. The other modes pass INT_MAX, and Never builds the report without sending it.
    const std::unique_ptr<DcmDataset> result
        = CommitmentReplies::report(*request, m_reporting == Reporting::Partial ? 1 : INT_MAX);
    switch (m_reporting) {
    case Reporting::AllCommitted:
    case Reporting::Partial:
        // The requester's association stays open meanwhile, because serve ends it only after this
        // call has returned.
        return reportOnOwnAssociation(*result);
    case Reporting::OnRequestAssociation:
        return CommitmentReplies::sendReport(association, contextId, *result);
    case Reporting::Never:
        break;
    }
    return EC_Normal;
}

OFCondition CommitmentScpPeer::reportOnOwnAssociation(DcmDataset& report) const
{
    Dicom::OutgoingAssociation association;
    Dicom::OutgoingAssociation::Request request;
    request.callingAeTitle = m_aeTitle;
    request.calledAeTitle = m_storeService.calledTitle;
    request.host = QStringLiteral("127.0.0.1");
    request.port = m_storeService.port;
    request.contexts = {{commitmentScpPeerPushModel, {UID_LittleEndianExplicitTransferSyntax}}};
    request.timeoutSeconds = commitmentScpPeerNetworkTimeoutSeconds;
    const OFCondition opened = association.open(request);
    if (opened.bad())
        return opened;
    // Kept in a variable so that the association can be released before the outcome of the report
    // is returned.
    const OFCondition reported = association
                                     .eventReport(commitmentScpPeerPushModel, commitmentScpPeerPushModelInstance,
                                                  CommitmentReplies::eventType(report), report)
                                     .condition;
    association.release();
    return reported;
}
