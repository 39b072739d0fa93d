/*
 * Plays the requester's two roles over separate associations: m_scu opens one to send the
 * N-ACTION, and m_network listens for the one on which the server reports back. The listener is up
 * from construction, so its port can be given to the server before a request is made. Failures
 * come back as values: a false, a status of 0xFFFF, or the condition inside a Report. The sequence
 * for a test is requestDataset, requestCommitment, then receiveReport.
 */
#include "StorageCommitmentScuPeer.h"

#include "AcceptedAssociation.h"

#include "support/FreePort.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace {

constexpr int networkTimeoutSeconds = 10;
// The well-known instance of the storage commitment push model.
const char* const commitmentInstance = "1.2.840.10008.1.20.1.1";

}

StorageCommitmentScuPeer::StorageCommitmentScuPeer(const QString& aeTitle) : m_aeTitle(aeTitle)
{
    // The port is chosen once and kept, so listen() after stopListening() returns to the one the
    // server knows. A failure to listen shows in listening().
    m_port = freeTcpPort();
    listen();
}

StorageCommitmentScuPeer::~StorageCommitmentScuPeer()
{
    m_scu.release();
    stopListening();
}

void StorageCommitmentScuPeer::stopListening()
{
    if (m_network != nullptr)
        ASC_dropNetwork(&m_network);
    m_network = nullptr;
}

bool StorageCommitmentScuPeer::listen()
{
    // Does nothing when already listening. A failure leaves the pointer null, which listening()
    // reads and which lets a later call try again.
    if (m_network == nullptr && initializeAcceptorNetwork(m_port, networkTimeoutSeconds, &m_network).bad())
        m_network = nullptr;
    return m_network != nullptr;
}

std::unique_ptr<DcmDataset> StorageCommitmentScuPeer::requestDataset(const char* transactionUid,
                                                                     const std::vector<Reference>& references)
{
    auto dataset = std::make_unique<DcmDataset>();
    // A null UID, here or in a reference, leaves its element out, so an incomplete request can be
    // built too.
    if (transactionUid != nullptr)
        dataset->putAndInsertString(DCM_TransactionUID, transactionUid);
    DcmItem* item = nullptr;
    // An empty sequence is still a sequence.
    dataset->insertEmptyElement(DCM_ReferencedSOPSequence);
    for (const Reference& reference : references) {
        // The item number -2 appends a new item, so each reference gets its own, in order. A
        // failure returns the data set with the items added so far.
        if (dataset->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2).bad())
            return dataset;
        if (reference.sopClassUid != nullptr)
            item->putAndInsertString(DCM_ReferencedSOPClassUID, reference.sopClassUid);
        if (reference.sopInstanceUid != nullptr)
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, reference.sopInstanceUid);
    }
    return dataset;
}

Uint16 StorageCommitmentScuPeer::requestCommitment(quint16 serverPort, const QString& serverTitle, DcmDataset& request)
{
    // An association still open is used again, and the port and title passed are then ignored.
    if (m_scu.association() == nullptr) {
        // Contexts are settled when the association opens, so Verification is proposed here for a
        // C-ECHO over the same association.
        const std::vector<TestScu::Context> contexts{
            {UID_VerificationSOPClass, {UID_LittleEndianExplicitTransferSyntax}},
            {UID_StorageCommitmentPushModelSOPClass, {UID_LittleEndianExplicitTransferSyntax}}};
        if (m_scu.connect(serverPort, m_aeTitle, serverTitle, contexts).bad())
            return 0xFFFF;
    }
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ& action = message.msg.NActionRQ;
    OFStandard::strlcpy(action.RequestedSOPClassUID, UID_StorageCommitmentPushModelSOPClass,
                        sizeof(action.RequestedSOPClassUID));
    OFStandard::strlcpy(action.RequestedSOPInstanceUID, commitmentInstance, sizeof(action.RequestedSOPInstanceUID));
    action.ActionTypeID = 1;
    action.DataSetType = DIMSE_DATASET_PRESENT;
    T_DIMSE_Message response{};
    // 0xFFFF stands for no response, whether the connect or the exchange failed; otherwise the
    // caller gets the server's own status.
    if (m_scu.request(UID_StorageCommitmentPushModelSOPClass, message, &request, response).bad())
        return 0xFFFF;
    return responseStatus(response);
}

bool StorageCommitmentScuPeer::associationWaiting(int timeoutSeconds)
{
    // Only looks: the association request is left waiting for receiveReport().
    return ASC_associationWaiting(m_network, timeoutSeconds);
}

StorageCommitmentScuPeer::Report StorageCommitmentScuPeer::receiveReport(int timeoutSeconds)
{
    Report report;
    T_ASC_Association* association = nullptr;
    // The time-out applies to this wait, then to the command and to the data set, so the whole
    // call may last longer than timeoutSeconds.
    report.condition = receiveAcceptedAssociation(m_network, &association, timeoutSeconds);
    if (report.condition.good()) {
        const char* contexts[] = {UID_StorageCommitmentPushModelSOPClass};
        const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
        // The explicit syntax comes first and is preferred where the server offers both.
        report.condition
            = ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, contexts, 1, syntaxes, 2);
    }
    if (report.condition.good())
        report.condition = ASC_acknowledgeAssociation(association);
    if (report.condition.good()) {
        // Once acknowledged, the association is ended in the same way whether or not the report
        // could be read. One that failed earlier is just destroyed, if it came into being at all.
        report.condition = readReport(association, timeoutSeconds, report);
        endAcceptedAssociation(association, networkTimeoutSeconds);
    } else if (association != nullptr) {
        ASC_destroyAssociation(&association);
    }
    return report;
}

OFCondition StorageCommitmentScuPeer::readReport(T_ASC_Association* association, int timeoutSeconds, Report& report)
{
    char calling[DIC_AE_LEN + 1] = {};
    // Taken before the first read, so the title is known even when no report follows. The zero
    // sizes skip the other two names.
    ASC_getAPTitles(association->params, calling, sizeof(calling), nullptr, 0, nullptr, 0);
    report.callingAeTitle = QString::fromLatin1(calling);
    T_ASC_PresentationContextID id = 0;
    T_DIMSE_Message message{};
    OFCondition condition
        = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, timeoutSeconds, &id, &message, nullptr);
    if (condition.bad())
        return condition;
    // Another command gets no response; the caller sees the condition.
    if (message.CommandField != DIMSE_N_EVENT_REPORT_RQ)
        return DIMSE_BADCOMMANDTYPE;
    report.eventTypeId = message.msg.NEventReportRQ.EventTypeID;
    DcmDataset* dataset = nullptr;
    condition
        = DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, timeoutSeconds, &id, &dataset, nullptr, nullptr);
    // Ownership is taken before the condition is checked, so a data set left by a failed read is
    // freed with the report.
    report.dataset.reset(dataset);
    if (condition.bad())
        return condition;
    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_EVENT_REPORT_RSP;
    // The server matches the response to its request by this number.
    response.msg.NEventReportRSP.MessageIDBeingRespondedTo = message.msg.NEventReportRQ.MessageID;
    response.msg.NEventReportRSP.DimseStatus = STATUS_Success;
    response.msg.NEventReportRSP.DataSetType = DIMSE_DATASET_NULL;
    // The result becomes the report's condition, so a report may be read in full and still come
    // back bad when its response could not be sent.
    return DIMSE_sendMessageUsingMemoryData(association, id, &response, nullptr, nullptr, nullptr, nullptr);
}
