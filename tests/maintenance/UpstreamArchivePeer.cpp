/*
 * Plays the archive's side of a DICOM association. One acceptor thread polls for associations,
 * negotiates the contexts and hands each association to a thread of its own, which answers
 * C-STORE, N-ACTION and C-ECHO until the other side releases, an error occurs or the peer is
 * destroyed. The Behaviour is fixed at construction and decides where the answers depart from
 * success. The list of received objects is guarded by the mutex because several associations can
 * add to it at once.
 */
#include "UpstreamArchivePeer.h"

#include "dimse/AcceptedAssociation.h"
#include "exchange/CommitmentReplies.h"
#include "support/FreePort.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <memory>

namespace {

// Each wait lasts at most this long before m_stopping is looked at again, so it also bounds how
// late an idle thread notices the stop.
constexpr int pollSeconds = 1;
constexpr int networkTimeoutSeconds = 20;

const char* plainSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};

// Ends the association and frees it in either case. An abort tells the other side at once; the
// plain drop is for associations already rejected or released.
void drop(T_ASC_Association*& association, bool abort)
{
    if (abort)
        ASC_abortAssociation(association);
    else
        ASC_dropSCPAssociation(association);
    ASC_destroyAssociation(&association);
}

}  // namespace

// On failure the network stays null and no thread is started, so listening() is false and the
// destructor has nothing to join. A test has to check listening() before it uploads.
UpstreamArchivePeer::UpstreamArchivePeer(Behaviour behaviour) : m_behaviour(std::move(behaviour))
{
    m_port = freeTcpPort();
    if (initializeAcceptorNetwork(m_port, networkTimeoutSeconds, &m_network).bad()) {
        m_network = nullptr;
        return;
    }
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The order matters. The acceptor is joined first because it still adds to m_associations, then
// the threads in that list, and the network goes last because the acceptor uses it.
UpstreamArchivePeer::~UpstreamArchivePeer()
{
    m_stopping = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread& association : m_associations)
        association.join();
    if (m_network != nullptr)
        ASC_dropNetwork(&m_network);
}

std::vector<UpstreamArchivePeer::Received> UpstreamArchivePeer::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

void UpstreamArchivePeer::acceptLoop()
{
    while (!m_stopping) {
        T_ASC_Association* association = nullptr;
        const OFCondition condition = receiveAcceptedAssociation(m_network, &association, pollSeconds);
        if (condition.good()) {
            accept(association);
        } else if (association != nullptr) {
            // A failed attempt can still leave an allocated association behind, which has to be
            // freed here.
            ASC_destroyAssociation(&association);
        }
    }
}

void UpstreamArchivePeer::accept(T_ASC_Association* association)
{
    if (m_behaviour.rejectAssociations) {
        T_ASC_RejectParameters reject{ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(association, &reject);
        drop(association, false);
        return;
    }
    const char* services[] = {UID_VerificationSOPClass, UID_StorageCommitmentPushModelSOPClass};
    OFCondition condition
        = ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, services, 2, plainSyntaxes, 2);
    std::vector<const char*> storageSyntaxes;
    for (const std::string& syntax : m_behaviour.storageSyntaxes)
        storageSyntaxes.push_back(syntax.c_str());
    // With no storage syntaxes this step is skipped, yet the association is still acknowledged.
    // The other side then gets an association without a usable storage context, which differs from
    // a rejection.
    if (condition.good() && !storageSyntaxes.empty())
        condition = ASC_acceptContextsWithPreferredTransferSyntaxes(
            association->params, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs, storageSyntaxes.data(),
            static_cast<int>(storageSyntaxes.size()));
    if (condition.good())
        condition = ASC_acknowledgeAssociation(association);
    if (condition.bad()) {
        drop(association, true);
        return;
    }
    // From here the new thread owns the association and frees it, and the acceptor goes straight
    // back to waiting.
    m_associations.emplace_back([this, association] { serve(association); });
}

void UpstreamArchivePeer::serve(T_ASC_Association* association)
{
    // Stays true unless the other side asks for a release, so a stop, an error or a refused store
    // all end in an abort.
    bool abort = true;
    for (;;) {
        T_ASC_PresentationContextID contextId = 0;
        T_DIMSE_Message message{};
        const OFCondition condition
            = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, pollSeconds, &contextId, &message, nullptr);
        // No data within a second is not an error: the association stays open, unless the peer is
        // being destroyed.
        if (condition == DIMSE_NODATAAVAILABLE) {
            if (m_stopping)
                break;
            continue;
        }
        if (condition == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(association);
            abort = false;
            break;
        }
        if (condition.bad())
            break;
        if (message.CommandField == DIMSE_C_STORE_RQ) {
            if (!answerStore(association, contextId, message.msg.CStoreRQ))
                break;
        } else if (message.CommandField == DIMSE_N_ACTION_RQ) {
            answerAction(association, contextId, message.msg.NActionRQ);
        } else if (message.CommandField == DIMSE_C_ECHO_RQ) {
            DIMSE_sendEchoResponse(association, contextId, &message.msg.CEchoRQ, STATUS_Success, nullptr);
        }
    }
    drop(association, abort);
}

bool UpstreamArchivePeer::answerStore(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                                      const T_DIMSE_C_StoreRQ& request)
{
    // Leaves before the object is read or recorded, so an aborted store does not count as
    // received.
    if (m_behaviour.abortOnStore)
        return false;
    DcmDataset* received = nullptr;
    // The dataset is read although it is not kept: it follows the command on the same connection
    // and must be consumed before the next command can be read.
    const OFCondition condition = DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, networkTimeoutSeconds,
                                                               &contextId, &received, nullptr, nullptr);
    // Takes ownership before the result is checked, so that a partly received dataset is freed
    // too.
    const std::unique_ptr<DcmDataset> dataset(received);
    if (condition.bad())
        return false;
    T_ASC_PresentationContext context;
    ASC_findAcceptedPresentationContext(association->params, contextId, &context);
    bool first = false;
    {
        QMutexLocker lock(&m_mutex);
        // Checked and added under one lock, so exactly one object counts as the first even when
        // associations store at the same time.
        first = m_received.empty();
        m_received.push_back({request.AffectedSOPInstanceUID, context.acceptedTransferSyntax});
    }
    // Called after the lock is released: the hook may block for seconds, and received() has to
    // stay usable meanwhile.
    if (first && m_behaviour.onFirstStore)
        m_behaviour.onFirstStore();

    T_DIMSE_C_StoreRSP response{};
    response.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID,
                        sizeof(response.AffectedSOPClassUID));
    OFStandard::strlcpy(response.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                        sizeof(response.AffectedSOPInstanceUID));
    // The object has been recorded by now, so it counts as received even when this status refuses
    // it.
    response.DimseStatus = m_behaviour.storeStatus;
    response.DataSetType = DIMSE_DATASET_NULL;
    response.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    T_DIMSE_C_StoreRQ requestCopy = request;
    return DIMSE_sendStoreResponse(association, contextId, &requestCopy, &response, nullptr).good();
}

void UpstreamArchivePeer::answerAction(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                                       const T_DIMSE_N_ActionRQ& request)
{
    // Counted before the answer goes out, so a test can see the request even when no report will
    // follow.
    ++m_commitmentRequests;
    std::unique_ptr<DcmDataset> requested;
    if (CommitmentReplies::answerAction(association, contextId, request, requested).bad() || !m_behaviour.reports)
        return;
    const std::unique_ptr<DcmDataset> report = CommitmentReplies::report(*requested, m_behaviour.committed);
    CommitmentReplies::sendReport(association, contextId, *report);
}
