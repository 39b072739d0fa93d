/*
 * Opens an association to a peer, sends requests over it and ends it. open() sets up the network,
 * then tries to connect until it succeeds, fails for good, is cancelled or runs out of time. The
 * requests look up an accepted presentation context or check m_established first, so before a
 * successful open() they fail without touching the network. Every way out, the destructor, a move
 * assignment and a failed open() included, goes through end(), which leaves the object ready for
 * another open().
 */
#include "dimse/OutgoingAssociation.h"

#include "dimse/ConnectionCancel.h"
#include "dimse/QueryUser.h"
#include "dimse/TlsTransportLayer.h"

#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmtls/tlscond.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace Dicom {

namespace {

OFCondition proposeContexts(T_ASC_Parameters* parameters,
                            const std::vector<OutgoingAssociation::PresentationContext>& contexts)
{
    // DICOM allows only odd context IDs from 1 to 255, hence the step of 2: three contexts get 1,
    // 3 and 5. A request therefore has room for 128 contexts at most.
    T_ASC_PresentationContextID id = 1;
    for (const OutgoingAssociation::PresentationContext& context : contexts) {
        std::vector<const char*> syntaxes;
        for (const std::string& syntax : context.transferSyntaxes)
            syntaxes.push_back(syntax.c_str());
        const OFCondition added = ASC_addPresentationContext(parameters, id, context.abstractSyntax.c_str(),
                                                             syntaxes.data(), static_cast<int>(syntaxes.size()));
        if (added.bad())
            return added;
        id += 2;
    }
    return EC_Normal;
}

OFCondition describe(T_ASC_Parameters* parameters, const OutgoingAssociation::Request& request)
{
    OFCondition condition = ASC_setAPTitles(parameters, request.callingAeTitle.toLocal8Bit().constData(),
                                            request.calledAeTitle.toLocal8Bit().constData(), nullptr);
    if (condition.good()) {
        const QByteArray peer = QStringLiteral("%1:%2").arg(request.host).arg(request.port).toLatin1();
        condition = ASC_setPresentationAddresses(parameters, OFStandard::getHostName().c_str(), peer.constData());
    }
    // The flag makes DCMTK ask its transport layer for a secure connection. NoDelayTransportLayer
    // makes none, so initializeNetwork() must have put the TLS layer in place before.
    if (condition.good())
        condition = ASC_setTransportLayerType(parameters, request.tls ? OFTrue : OFFalse);
    if (condition.good())
        condition = proposeContexts(parameters, request.contexts);
    return condition;
}

OutgoingAssociation::Outcome failure(const OFCondition& condition)
{
    OutgoingAssociation::Outcome outcome;
    outcome.condition = condition;
    return outcome;
}

// DCMTK tells a TCP connect that took too long only by the text of its condition.
bool connectTimedOut(const OFCondition& condition)
{
    return condition.module() == OFM_dcmnet && condition.code() == DULC_TCPINITERROR
        && std::strstr(condition.text(), "(Timeout)") != nullptr;
}

// Has the module and code of a failed connect, but no "(Timeout)" in its text, so
// connectTimedOut() does not take it for a connect worth another try.
const OFConditionConst cancelledRequest
    = {OFM_dcmnet, DULC_TCPINITERROR, OF_error, "TCP Initialization Error: the association request was cancelled"};

// Counts the pending responses and leaves their data sets unread. The pointer must be to an int,
// as find() passes the address of its outcome's counter.
void countPending(void* pendingResponses, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset*)
{
    ++*static_cast<int*>(pendingResponses);
}

}

OutgoingAssociation::~OutgoingAssociation()
{
    end(Ending::Release);
}

// Takes over the association and leaves the other object with none, not established and watching
// no socket, so that its destructor releases nothing this object now owns.
OutgoingAssociation::OutgoingAssociation(OutgoingAssociation&& other) noexcept
    : m_network(std::move(other.m_network)),
      m_association(std::exchange(other.m_association, nullptr)),
      m_established(std::exchange(other.m_established, false)),
      m_timeoutSeconds(other.m_timeoutSeconds),
      m_cancel(std::exchange(other.m_cancel, nullptr)),
      m_watchedSocket(std::exchange(other.m_watchedSocket, -1)),
      m_storeContexts(std::move(other.m_storeContexts))
{
}

OutgoingAssociation& OutgoingAssociation::operator=(OutgoingAssociation&& other) noexcept
{
    if (this != &other) {
        // The association held so far must be released before its pointer is overwritten;
        // afterwards nothing could end it. The self-assignment test above matters for the same
        // reason: this would end the very association to be kept.
        end(Ending::Release);
        m_network = std::move(other.m_network);
        m_association = std::exchange(other.m_association, nullptr);
        m_established = std::exchange(other.m_established, false);
        m_timeoutSeconds = other.m_timeoutSeconds;
        m_cancel = std::exchange(other.m_cancel, nullptr);
        m_watchedSocket = std::exchange(other.m_watchedSocket, -1);
        m_storeContexts = std::move(other.m_storeContexts);
    }
    return *this;
}

OFCondition OutgoingAssociation::open(const Request& request)
{
    // An object can be opened again: the association still held is released first, while m_cancel
    // is still the one that watches its socket.
    end(Ending::Release);
    m_timeoutSeconds = request.timeoutSeconds;
    m_cancel = request.cancel;
    OFCondition condition = initializeNetwork(request);
    if (condition.good())
        condition = requestWithinConnectTimeout(request);
    m_established = condition.good();
    // Nothing to abort yet: this only drops what the attempt left behind.
    if (!m_established)
        end(Ending::Abort);
    return condition;
}

bool OutgoingAssociation::cancelled() const
{
    return m_cancel != nullptr && m_cancel->cancelled();
}

OFCondition OutgoingAssociation::initializeNetwork(const Request& request)
{
    // Called only while this object requests its association, on the requesting thread.
    ConnectionHook watch;
    // Keeps what watch() returns for destroyAssociation() to give back. Without a cancel the hook
    // stays empty and is not called.
    if (m_cancel != nullptr)
        watch = [this](DcmNativeSocketType socket) { m_watchedSocket = m_cancel->watch(socket); };
    const OFCondition initialized = m_network.initialize(NET_REQUESTOR, 0, request.timeoutSeconds, watch);
    if (initialized.bad() || !request.tls)
        return initialized;
    const Tls& tls = *request.tls;
    // The TLS layer makes its own connections, so it is given the hook as well; with the first
    // layer's alone, a cancel would not learn of a TLS connection's socket.
    if (!createTlsTransportLayer(m_network.get(), tls.privateKeyPath, tls.certificatePath, tls.trustedCertificateFiles,
                                 watch))
        return DCMTLS_EC_FailedToCreateTLSTransportLayer;
    return EC_Normal;
}

OFCondition OutgoingAssociation::requestWithinConnectTimeout(const Request& request)
{
    // A negative limit means no deadline: connects that time out are then repeated until one ends
    // otherwise or the request is cancelled.
    const QDeadlineTimer deadline = request.connectTimeoutSeconds < 0
        ? QDeadlineTimer(QDeadlineTimer::Forever)
        : QDeadlineTimer(std::chrono::seconds(request.connectTimeoutSeconds));
    for (;;) {
        // The hook reports a socket only once it is connected, so a cancel during a connect is
        // noticed here, between two tries. That is why one long wait is cut into tries of at most
        // connectTrySeconds.
        if (cancelled())
            return cancelledRequest;
        const qint64 remainingMs = deadline.remainingTime();
        // Rounded up to whole seconds, so that a short rest does not become 0: 2500 ms left allow
        // 3 s, 400 ms allow 1 s, unless connectTrySeconds is less.
        const int connectSeconds = deadline.isForever()
            ? connectTrySeconds
            : static_cast<int>(std::min<qint64>(connectTrySeconds, (remainingMs + 999) / 1000));
        const OFCondition condition = requestAssociation(request, connectSeconds);
        // Only a connect that timed out is worth another try. Success, a rejection by the peer or
        // any other failure is returned at once.
        if (!connectTimedOut(condition) || deadline.hasExpired())
            return condition;
        // Clears away the failed try, its parameters included, since the next one creates its own
        // and overwrites m_association.
        destroyAssociation();
    }
}

OFCondition OutgoingAssociation::requestAssociation(const Request& request, int connectSeconds)
{
    T_ASC_Parameters* parameters = nullptr;
    OFCondition condition = ASC_createAssociationParameters(&parameters, request.maxReceivePdu);
    if (condition.good())
        condition = describe(parameters, request);
    // Until the request is made the parameters belong to this method, so a failure to fill them in
    // must free them here.
    if (condition.bad()) {
        if (parameters != nullptr)
            ASC_destroyAssociationParameters(&parameters);
        return condition;
    }
    // DCMTK keeps the connect limit in one process-wide value that it reads as it connects; every
    // try of ours writes its own just before, none longer than connectTrySeconds, so a try that
    // reads another's waits at most that long, and the deadline above still holds.
    dcmConnectionTimeout.set(connectSeconds);
    // The association owns the parameters from here on, also when the request fails.
    return ASC_requestAssociation(m_network.get(), parameters, &m_association, nullptr, nullptr, DUL_NOBLOCK,
                                  request.timeoutSeconds);
}

T_ASC_PresentationContextID OutgoingAssociation::acceptedContext(const char* abstractSyntax) const
{
    // 0 is no valid context ID and stands for "none": either no association is established or the
    // peer did not accept this syntax.
    return m_established ? ASC_findAcceptedPresentationContextID(m_association, abstractSyntax) : 0;
}

std::string OutgoingAssociation::acceptedTransferSyntax(const char* abstractSyntax) const
{
    const T_ASC_PresentationContextID id = acceptedContext(abstractSyntax);
    T_ASC_PresentationContext context;
    // The test for 0 must come first: without an established association m_association may be null
    // and its params can't be read.
    if (id == 0 || ASC_findAcceptedPresentationContext(m_association->params, id, &context).bad())
        return {};
    return context.acceptedTransferSyntax;
}

T_ASC_PresentationContextID OutgoingAssociation::storeContext(const std::string& sopClassUid)
{
    if (!m_established)
        return 0;
    const auto known = m_storeContexts.find(sopClassUid);
    if (known != m_storeContexts.end())
        return known->second;
    // Keeps a 0 as well, so a class the peer did not accept is looked up once, not for every
    // instance sent. The answers hold for one negotiation, which is why end() clears them.
    return m_storeContexts[sopClassUid] = acceptedContext(sopClassUid.c_str());
}

T_DIMSE_BlockingMode OutgoingAssociation::blockModeFor(int timeoutSeconds)
{
    // DCMTK heeds the time-out only in non-blocking mode, so 0 or a negative value means waiting
    // without limit.
    return timeoutSeconds > 0 ? DIMSE_NONBLOCKING : DIMSE_BLOCKING;
}

OutgoingAssociation::Outcome OutgoingAssociation::echo()
{
    if (!m_established)
        return failure(DIMSE_ILLEGALASSOCIATION);
    Outcome outcome;
    DIC_US status = 0;
    DcmDataset* statusDetail = nullptr;
    outcome.condition
        = DIMSE_echoUser(m_association, nextMessageId(), blockMode(), m_timeoutSeconds, &status, &statusDetail);
    // DCMTK leaves the status detail to the caller to delete. It is taken over before the
    // condition is looked at, so it is freed on failure too.
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    if (outcome.condition.good())
        outcome.status = status;
    return outcome;
}

OutgoingAssociation::Outcome OutgoingAssociation::find(const char* abstractSyntax, DcmDataset& identifier)
{
    const T_ASC_PresentationContextID context = acceptedContext(abstractSyntax);
    // Tells the two reasons for having no context apart: the peer did not accept the syntax, or
    // there is no association at all.
    if (context == 0)
        return failure(m_established ? DIMSE_NOVALIDPRESENTATIONCONTEXTID : DIMSE_ILLEGALASSOCIATION);
    T_DIMSE_C_FindRQ request{};
    request.MessageID = nextMessageId();
    OFStandard::strlcpy(request.AffectedSOPClassUID, abstractSyntax, sizeof(request.AffectedSOPClassUID));
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;

    Outcome outcome;
    T_DIMSE_C_FindRSP response{};
    outcome.condition = Dicom::QueryUser::find(m_association, context, &request, &identifier, countPending,
                                               &outcome.pendingResponses, blockMode(), m_timeoutSeconds, &response);
    if (outcome.condition.good())
        outcome.status = response.DimseStatus;
    return outcome;
}

OutgoingAssociation::Outcome OutgoingAssociation::store(const StoreItem& item, const std::function<void()>& whileStored)
{
    const T_ASC_PresentationContextID context = storeContext(item.sopClassUid);
    if (context == 0)
        return failure(m_established ? DIMSE_NOVALIDPRESENTATIONCONTEXTID : DIMSE_ILLEGALASSOCIATION);
    T_DIMSE_C_StoreRQ request{};
    request.MessageID = nextMessageId();
    OFStandard::strlcpy(request.AffectedSOPClassUID, item.sopClassUid.c_str(), sizeof(request.AffectedSOPClassUID));
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, item.sopInstanceUid.c_str(),
                        sizeof(request.AffectedSOPInstanceUID));
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    // The flags tell DCMTK which optional fields the command carries; without them the two values
    // set here would not be sent. They name the C-MOVE that caused this store, so title and
    // message ID go together.
    if (!item.moveOriginatorAeTitle.empty()) {
        request.opts = O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID;
        OFStandard::strlcpy(request.MoveOriginatorApplicationEntityTitle, item.moveOriginatorAeTitle.c_str(),
                            sizeof(request.MoveOriginatorApplicationEntityTitle));
        request.MoveOriginatorID = item.moveOriginatorMessageId;
    }

    T_DIMSE_Message message{};
    message.CommandField = DIMSE_C_STORE_RQ;
    // Copies the request, so every field must be set by now; a later change to it would not reach
    // the message.
    message.msg.CStoreRQ = request;
    const OFCondition sent
        = DIMSE_sendMessageUsingMemoryData(m_association, context, &message, nullptr, item.dataset, nullptr, nullptr);
    if (sent.bad())
        return failure(sent);
    // Runs once the whole data set is sent and before the response is awaited, so the caller can
    // work while the peer stores. It is skipped when sending failed, and its time does not count
    // against the response's time-out.
    if (whileStored)
        whileStored();
    return receiveResponse(DIMSE_C_STORE_RSP, request.MessageID,
                           item.timeoutSeconds > 0 ? item.timeoutSeconds : m_timeoutSeconds);
}

// Waits for the one response to a request just sent and checks that it belongs to it. Any command
// but C-STORE-RSP is read as an N-EVENT-REPORT-RSP, so a further kind of response needs its own
// branch in both selections below.
OutgoingAssociation::Outcome OutgoingAssociation::receiveResponse(T_DIMSE_Command command, DIC_US messageId,
                                                                  int timeoutSeconds)
{
    Outcome outcome;
    T_DIMSE_Message response{};
    T_ASC_PresentationContextID responseContext = 0;
    DcmDataset* statusDetail = nullptr;
    outcome.condition = DIMSE_receiveCommand(m_association, blockModeFor(timeoutSeconds), timeoutSeconds,
                                             &responseContext, &response, &statusDetail);
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    if (outcome.condition.bad())
        return outcome;
    // Must come before the fields are read: the message holds a union, and its members mean
    // something only for the command that was received.
    if (response.CommandField != command)
        return failure(DIMSE_BADCOMMANDTYPE);
    // Every response of DIMSE names its request at the same place.
    const DIC_US answered = command == DIMSE_C_STORE_RSP ? response.msg.CStoreRSP.MessageIDBeingRespondedTo
                                                         : response.msg.NEventReportRSP.MessageIDBeingRespondedTo;
    // A response left over from an earlier request, say one to message 4 while 5 is awaited, must
    // not pass its status off as this request's.
    if (answered != messageId)
        return failure(
            makeOFCondition(OFM_dcmnet, DIMSEC_UNEXPECTEDRESPONSE, OF_error, "DIMSE: response to another request"));
    outcome.status
        = command == DIMSE_C_STORE_RSP ? response.msg.CStoreRSP.DimseStatus : response.msg.NEventReportRSP.DimseStatus;
    return outcome;
}

OutgoingAssociation::Outcome OutgoingAssociation::eventReport(const char* sopClassUid, const char* sopInstanceUid,
                                                              DIC_US eventTypeId, DcmDataset& dataset)
{
    const T_ASC_PresentationContextID context = acceptedContext(sopClassUid);
    if (context == 0)
        return failure(m_established ? DIMSE_NOVALIDPRESENTATIONCONTEXTID : DIMSE_ILLEGALASSOCIATION);
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    // A reference into the message itself, so the fields set below are those that are sent, with
    // no copy to make afterwards.
    T_DIMSE_N_EventReportRQ& report = request.msg.NEventReportRQ;
    report.MessageID = nextMessageId();
    OFStandard::strlcpy(report.AffectedSOPClassUID, sopClassUid, sizeof(report.AffectedSOPClassUID));
    OFStandard::strlcpy(report.AffectedSOPInstanceUID, sopInstanceUid, sizeof(report.AffectedSOPInstanceUID));
    report.DataSetType = DIMSE_DATASET_PRESENT;
    report.EventTypeID = eventTypeId;

    const OFCondition sent
        = DIMSE_sendMessageUsingMemoryData(m_association, context, &request, nullptr, &dataset, nullptr, nullptr);
    if (sent.bad())
        return failure(sent);
    return receiveResponse(DIMSE_N_EVENT_REPORT_RSP, report.MessageID, m_timeoutSeconds);
}

OFCondition OutgoingAssociation::release()
{
    return end(Ending::Release);
}

OFCondition OutgoingAssociation::abort()
{
    return end(Ending::Abort);
}

// The one way an association of this class ends.
OFCondition OutgoingAssociation::end(Ending ending)
{
    OFCondition condition = EC_Normal;
    // Without an established association there is nothing to tell the peer: the result stays
    // EC_Normal and only the clean-up below is done.
    if (m_established && ending == Ending::Release)
        condition = ASC_releaseAssociation(m_association);
    // A release that fails is followed by an abort, so the association ends either way. The caller
    // then still gets the release's failure; the abort's own result is returned only when an abort
    // was asked for.
    if (m_established && (ending == Ending::Abort || condition.bad())) {
        const OFCondition aborted = ASC_abortAssociation(m_association);
        if (ending == Ending::Abort)
            condition = aborted;
    }
    // Cleared so that a second end(), such as the destructor's after release(), sends nothing
    // more. The association is destroyed before the network it was requested on is dropped.
    m_established = false;
    m_storeContexts.clear();
    destroyAssociation();
    m_network.drop();
    return condition;
}

void OutgoingAssociation::destroyAssociation()
{
    // Also closes the connection; only then may the cancel let go of it.
    ASC_destroyAssociation(&m_association);
    // The exchange forgets the socket at once: after closing, the system may give its number to
    // another connection, which a later call must not unwatch.
    if (m_cancel != nullptr)
        m_cancel->unwatch(std::exchange(m_watchedSocket, -1));
}

}
