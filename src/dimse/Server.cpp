#include "dimse/Server.h"

#include "dimse/ConnectionLog.h"
#include "dimse/DicomNetwork.h"
#include "dimse/IncomingAssociation.h"
#include "dimse/PeerSocket.h"
#include "dimse/transport/RequestBuffer.h"
#include "dimse/SocketOptions.h"
#include "dimse/transport/TlsSession.h"
#include "dimse/TlsTransportLayer.h"

#include "core/PeerOnThread.h"
#include "core/ProcessStop.h"
#include "core/logging/LogStream.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dul.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

namespace Dicom {

namespace {

// Connection numbers, shared by the associations of every server of the process.
std::atomic<int> connectionCounter{0};

// Peers are matched by the dotted address they connect from, so DCMTK must not turn it into a name.
void disableReverseLookups()
{
    static std::once_flag once;
    std::call_once(once, [] { dcmDisableGethostbyaddr.set(OFTrue); });
}

using Admission = PortConnections::Admission;

// The bound DCMTK gives every read of a connection it makes (none when its setting is negative).
int dcmtkReadTimeoutSeconds()
{
    return std::max(0, static_cast<int>(dcmSocketReceiveTimeout.get()));
}

}

Server::Server(const QString& serviceName, const AETitlesCache& peers)
    : m_poller(serviceName, m_connections, AdmissionRoom::process(),
               [this](const ArrivedConnection& arrived) { startTask(arrived); }),
      m_serviceName(serviceName),
      m_peers(peers)
{
    setMaxAssociations(defaultMaxAssociations);
    m_connections.setMaxConnectionsPerAddress(defaultMaxAssociationsPerAddress);
    disableReverseLookups();
}

Server::~Server()
{
    stop();
}

bool Server::start(int port)
{
    m_port = port;
    m_listener = std::thread([this] { listen(); });
    return m_listener.joinable();
}

void Server::stopAccepting()
{
    requestStop();
}

void Server::stop()
{
    requestStop();
    if (m_listener.joinable() && m_listener.get_id() != std::this_thread::get_id())
        m_listener.join();
    waitForTasks();
}

void Server::addMiddleware(std::unique_ptr<RequestMiddleware> middleware)
{
    m_middlewares.push_back(std::move(middleware));
}

void Server::setSyntaxes(const char** abstractSyntaxes, int abstractSyntaxCount, const char** transferSyntaxes,
                         int transferSyntaxCount)
{
    m_abstractSyntaxes = abstractSyntaxes;
    m_abstractSyntaxCount = abstractSyntaxCount;
    m_transferSyntaxes = transferSyntaxes;
    m_transferSyntaxCount = transferSyntaxCount;
}

void Server::setSecurity(const QString& privateKeyPath, const QString& certificatePath,
                         const QStringList& trustedCertificateFiles)
{
    m_secure = true;
    m_privateKeyPath = privateKeyPath;
    m_certificatePath = certificatePath;
    m_trustedCertificateFiles = trustedCertificateFiles;
}

bool Server::stopRequested() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopRequested;
}

std::chrono::steady_clock::time_point Server::stoppedAt() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_stoppedAt;
}

void Server::requestStop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopRequested)
            m_stoppedAt = std::chrono::steady_clock::now();
        m_stopRequested = true;
    }
    m_poller.stop();
    m_associations.cancel();
    m_stateChanged.notify_all();
}

bool Server::beginReceiving()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopRequested)
        return false;
    ++m_receivingTasks;
    return true;
}

void Server::endReceiving()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_receivingTasks;
    }
    m_stateChanged.notify_all();
}

void Server::waitUntilNetworkUnused()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stateChanged.wait(lock, [this] { return m_stopRequested && m_receivingTasks == 0; });
}

// Queued tasks still run, see the stop request and abort their association at once.
void Server::waitForTasks()
{
    if (std::exchange(m_tasksWaitedFor, true))
        return;
    using std::chrono::milliseconds;
    const auto since = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - stoppedAt());
    const int graceLeftMs = int(std::max<milliseconds::rep>(0, stopWriteGraceMs - since.count()));
    if (m_pool.waitForDone(graceLeftMs))
        return;
    m_associations.end();
    if (m_pool.waitForDone(endedTasksWaitMs))
        return;
    const int running = m_pool.activeThreadCount();
    logWarn() << serviceLine(m_serviceName, ": ", running,
                             " association tasks still running after the stop are left to the process's end");
    ProcessStop::leaveRunning(running);
}

void Server::listen()
{
    try {
        if (m_abstractSyntaxes == nullptr || m_transferSyntaxes == nullptr) {
            logWarn() << serviceLine(m_serviceName, ": does not have abstract syntaxes or transfer syntaxes");
            return;
        }
        logInfo() << serviceLine(m_serviceName, " listen port ", m_port);
        DicomNetwork network;
        const OFCondition initialized = network.initialize(NET_ACCEPTOR, m_port, m_associationRequestTimeout);
        if (initialized.bad()) {
            logWarn() << serviceLine(m_serviceName, ": cannot initialize network. Text: ", initialized.text());
            return;
        }
        serve(network.get());
        const OFCondition dropped = network.drop();
        if (dropped.bad())
            logWarn() << serviceLine(m_serviceName, ": cannot drop network: ", dropped.text());
        else
            logDebug() << serviceLine(m_serviceName, ": dicom-network is dropped: ", dropped.text());
        logInfo() << serviceLine(m_serviceName, " stopped");
    } catch (const std::exception& error) {
        logWarn() << serviceLine(m_serviceName, ": listener failed: ", error.what());
    } catch (...) {
        logWarn() << serviceLine(m_serviceName, ": listener failed");
    }
}

void Server::serve(T_ASC_Network* network)
{
    if (m_secure) {
        SSL_CTX* const context
            = createTlsTransportLayer(network, m_privateKeyPath, m_certificatePath, m_trustedCertificateFiles);
        m_secure = context != nullptr;
        m_poller.setTls(context);
        if (m_secure) {
            logInfo() << serviceLine(m_serviceName, ": security mode is enabled");
        } else {
            logInfo() << serviceLine(m_serviceName, ": cannot initialize security layer; This port will be disabled");
            requestStop();
        }
    }
    m_network = network;
    m_poller.setRequestTimeouts(m_associationRequestTimeout, refusedRequestTimeoutSeconds);
    if (!stopRequested() && !m_poller.run(DicomNetwork::listeningSocket(network)))
        logWarn() << serviceLine(m_serviceName, ": cannot watch the port's connections");
    requestStop();
    waitUntilNetworkUnused();
}

// On the listener thread: nothing may unwind into the poller.
void Server::startTask(const ArrivedConnection& arrived)
{
    try {
        if (beginReceiving()) {
            m_pool.start([this, arrived] { serveThenAccept(arrived); });
            return;
        }
    } catch (const std::exception& error) {
        endReceiving();
        logThrottled(m_taskNotStarted,
                     serviceLine(m_serviceName, ": cannot start an association task: ", error.what()));
    }
    m_poller.requestRead(arrived.id);
    ::close(arrived.socket);
    m_connections.release(arrived.address, false);
}

// Once its association ends, the task accepts the port's next connection itself while no other
// task does: on a quiet port an association then reaches its thread with the one wake-up of its
// accept. It ends when none comes within its idle time.
void Server::serveThenAccept(ArrivedConnection arrived)
{
    for (;;) {
        receiveAndServe(arrived);
        std::optional<ArrivedConnection> next = acceptNext();
        if (!next)
            return;
        arrived = std::move(*next);
    }
}

// A connection accepted here counts as handed over (beginReceiving); so does the wait, which uses
// the port's listening socket.
std::optional<ArrivedConnection> Server::acceptNext()
{
    if (!beginReceiving())
        return std::nullopt;
    std::optional<ArrivedConnection> next = m_poller.acceptAndWait(std::chrono::milliseconds(idleTaskExpiryMs));
    if (!next)
        endReceiving();
    return next;
}

void Server::receiveAndServe(const ArrivedConnection& arrived)
{
    Served served{arrived.address, arrived.admission};
    IncomingAssociation association;
    int watched = -1;
    try {
        if (receive(arrived, association)) {
            watched = m_associations.watch(arrived.socket);
            serveReceived(association, served);
        }
    } catch (const std::exception& error) {
        logThrottled(m_taskFailed, serviceLine(m_serviceName, ": association task failed: ", error.what()));
    } catch (...) {
        logThrottled(m_taskFailed, serviceLine(m_serviceName, ": association task failed"));
    }
    // Before the close, which would otherwise leave the connection open through the duplicate.
    m_associations.unwatch(watched);
    association.close();
    release(served);
}

// Reads the request of a connection handed over (counted by beginReceiving). False when the server
// stops first or the request failed.
bool Server::receive(const ArrivedConnection& arrived, IncomingAssociation& association)
{
    const auto received = qScopeGuard([this] { endReceiving(); });
    // Its deadline ends however the read ends; once it ended, whether it cut the read first.
    auto read = qScopeGuard([this, &arrived] { m_poller.requestRead(arrived.id); });
    if (stopRequested()) {
        ::close(arrived.socket);
        return false;
    }
    // A TLS connection comes with its handshake done, for DCMTK's connection to take over; a plain
    // one with the bytes of its request the poller took off its socket, if any.
    TlsSession::offer(arrived.socket, arrived.tls);
    RequestBuffer::offer(arrived.socket, arrived.taken);
    const auto withdrawn = qScopeGuard([] {
        TlsSession::offer(-1, nullptr);
        RequestBuffer::offer(-1, nullptr);
    });
    const OFCondition condition
        = association.receive(m_network, arrived.socket, maxReceivePduSize, m_secure, m_associationRequestTimeout);
    read.dismiss();
    const bool cut = !m_poller.requestRead(arrived.id);
    if (condition.good()) {
        setReadTimeout(arrived.socket, establishedReadTimeoutSeconds());
        association.setSocket(arrived.socket);
        association.whenAnswered([this, address = arrived.address] { m_poller.requestAnswered(address); });
        association.lingerWith([this](int socket, std::chrono::seconds grace) { m_poller.linger(socket, grace); });
        return true;
    }
    // A stop shuts the connections whose requests are being read: no fault of a peer.
    if (!stopRequested())
        logNotReceived(arrived, condition, cut);
    return false;
}

// Whatever DCMTK saw of a connection its deadline cut, the peer took too long.
void Server::logNotReceived(const ArrivedConnection& arrived, const OFCondition& condition, bool cut)
{
    const QString address = QString::fromStdString(arrived.address);
    if (cut) {
        const int timeout
            = arrived.admission == Admission::Admitted ? m_associationRequestTimeout : refusedRequestTimeoutSeconds;
        logThrottled(m_requestCut,
                     serviceLine(m_serviceName, ": connection from ", address,
                                 " closed: its association request did not come within ", timeout, " s"));
    } else if (condition == IncomingAssociation::withoutRequest) {
        logThrottled(m_withoutRequest,
                     serviceLine(m_serviceName, ": cannot establish the association: the connection from ", address,
                                 " ended without an association request"));
    } else {
        logThrottled(m_notEstablished,
                     serviceLine(m_serviceName, ": cannot establish the association: ", condition.text()));
    }
}

void Server::serveReceived(IncomingAssociation& association, Served& served)
{
    if (served.admission == Admission::AddressFull) {
        rejectBeyondLimit(
            association, served, m_rejectedAddressFull,
            spacedLine(" rejected: the address already holds ", m_connections.addressShare(), " connections"));
        return;
    }
    served.placeTaken = m_connections.takePlace();
    if (!served.placeTaken) {
        rejectBeyondLimit(
            association, served, m_rejectedPortFull,
            spacedLine(" rejected: the port already holds ", m_connections.maxConnections(), " connections"));
        return;
    }
    acceptContexts(association);
    handleAssociation(association, served);
}

void Server::rejectBeyondLimit(IncomingAssociation& association, Served& served, ThrottledCount& count,
                               const QString& reason)
{
    logThrottled(count,
                 serviceLine(m_serviceName, ": association from ", QString::fromStdString(served.address), reason));
    rejectAndClose(association, served,
                   {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                    ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED});
}

// A task for every association the port serves, one for every request being read, and the spare
// ones.
void Server::setMaxAssociations(int count)
{
    m_connections.setMaxConnections(count);
    m_pool.setMaxThreadCount(2 * m_connections.maxConnections() + spareTasks);
    m_pool.setExpiryTimeout(idleTaskExpiryMs);
}

// Once the request is in, a read waits no longer than DCMTK lets any read wait, nor longer than
// an association may stay idle: a peer that stops half-way through a command holds its task no
// longer than a silent one.
int Server::establishedReadTimeoutSeconds() const
{
    const int dcmtk = dcmtkReadTimeoutSeconds();
    return dcmtk == 0 ? m_idleTimeoutSeconds : std::min(dcmtk, m_idleTimeoutSeconds);
}

namespace {

// A C-GET requester proposes the storage classes in the SCP role, to take our C-STOREs on its own
// association: that role is answered as proposed for every accepted storage context.
void answerStorageRoles(T_ASC_Parameters* parameters)
{
    const int count = ASC_countPresentationContexts(parameters);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(parameters, i, &context).bad() || context.resultReason != ASC_P_ACCEPTANCE)
            continue;
        if (context.proposedRole != ASC_SC_ROLE_SCP && context.proposedRole != ASC_SC_ROLE_SCUSCP)
            continue;
        if (!dcmIsaStorageSOPClassUID(context.abstractSyntax))
            continue;
        ASC_acceptPresentationContext(parameters, context.presentationContextID, context.acceptedTransferSyntax,
                                      context.proposedRole);
    }
}

}

void Server::acceptContexts(IncomingAssociation& association)
{
    T_ASC_Parameters* parameters = association.get()->params;
    const OFCondition titlesSet = ASC_setAPTitles(parameters, nullptr, nullptr, m_aeTitle.toLocal8Bit().constData());
    if (titlesSet.bad())
        logWarn() << serviceLine(m_serviceName, ": cannot set AETitles: ", titlesSet.text());

    const OFCondition ownContexts = ASC_acceptContextsWithPreferredTransferSyntaxes(
        parameters, m_abstractSyntaxes, m_abstractSyntaxCount, m_transferSyntaxes, m_transferSyntaxCount);
    if (ownContexts.bad())
        logThrottled(m_ownContextsRefused,
                     serviceLine(m_serviceName,
                                 ": cannot accept contexts from association with preferred transfer syntaxes. Error: ",
                                 ownContexts.text()));

    const OFCondition storageContexts = ASC_acceptContextsWithPreferredTransferSyntaxes(
        parameters, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs, m_transferSyntaxes,
        m_transferSyntaxCount);
    if (storageContexts.bad())
        logThrottled(m_storageContextsRefused,
                     serviceLine(m_serviceName, ": cannot accept contexts from association with ",
                                 "all storage transfer syntaxes. Error: ", storageContexts.text()));
    answerStorageRoles(parameters);
}

void Server::rejectAndClose(IncomingAssociation& association, Served& served, T_ASC_RejectParametersReason reason)
{
    rejectAndClose(association, served, {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, reason});
}

// The peer has its answer once the rejection is written: its place and its address's share are
// free before the connection is dropped, so that its next request finds them.
void Server::rejectAndClose(IncomingAssociation& association, Served& served, const T_ASC_RejectParameters& parameters)
{
    association.reject(parameters);
    release(served);
    association.close();
}

void Server::release(Served& served)
{
    if (std::exchange(served.released, true))
        return;
    m_connections.release(served.address, served.placeTaken);
}

bool Server::refusesPduLength(IncomingAssociation& association, Served& served)
{
    // 0 stands for no limit; anything else below the smallest length DCMTK ever proposes is refused.
    const long peerMaximum = association.get()->params->theirMaxPDUReceiveSize;
    if (peerMaximum == 0 || peerMaximum >= ASC_MINIMUMPDUSIZE)
        return false;
    logThrottled(m_tinyPdusRejected,
                 serviceLine(m_serviceName, ": association rejected: the peer takes PDUs of at most ", int(peerMaximum),
                             " bytes, fewer than ", ASC_MINIMUMPDUSIZE));
    rejectAndClose(
        association, served,
        {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEPROVIDER_ACSE_RELATED, ASC_REASON_SP_ACSE_NOREASON});
    return true;
}

void Server::handleAssociation(IncomingAssociation& association, Served& served)
{
    // The server was asked to stop while the request was read: the association is not served.
    if (stopRequested() || refusesPduLength(association, served))
        return;
    AssociationPeer peer
        = AssociationPeer::read(association.get(), RegionalArchiveSettings::instance()->peerRecord(), m_peers);
    if (peer.calledAeTitle != m_aeTitle) {
        rejectAndClose(association, served, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
        logDebug() << spacedLine("Incoming DICOM Association rejected: Called AE Title mismatch. Received: '",
                                 peer.calledAeTitle, "'");
        return;
    }
    if (!isCallingAETitleKnown(peer)) {
        rejectAndClose(association, served, ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED);
        return;
    }

    // What its commands take of the process's shared rooms is charged to its peer's address.
    const PeerOnThread working(PeerSocket::host(PeerSocket::of(association.get())));
    const AssociationContext context{association.get(), ++connectionCounter, std::move(peer)};
    const OFCondition acknowledged = association.acknowledge();
    if (acknowledged.bad()) {
        logThrottled(m_notAcknowledged,
                     connectionLine(m_serviceName, context.connectionNumber,
                                    ": cannot acknowledge the association: ", acknowledged.text()));
        return;
    }
    runCommandLoop(association, context, served);
}

void Server::runCommandLoop(IncomingAssociation& association, const AssociationContext& context, Served& served)
{
    T_ASC_Association* raw = association.get();
    const int connectionNumber = context.connectionNumber;
    OFCondition condition = EC_Normal;
    QElapsedTimer idle;
    idle.start();
    while (condition.good()) {
        if (stopRequested()) {
            association.abort();
            return;
        }
        // The receive itself has no deadline; waiting here first lets a stop request through.
        if (!ASC_dataWaiting(raw, commandPollSeconds)) {
            if (!association.isConnected())
                return;
            if (idle.hasExpired(qint64(m_idleTimeoutSeconds) * 1000)) {
                logInfo() << connectionLine(
                    m_serviceName, connectionNumber,
                    QStringLiteral(": no command for %1 s, association aborted").arg(m_idleTimeoutSeconds));
                association.abort();
                return;
            }
            continue;
        }

        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message{};
        DcmDataset* statusDetail = nullptr;
        DcmDataset* commandSet = nullptr;
        condition = DIMSE_receiveCommand(raw, DIMSE_BLOCKING, 0, &presentationContextId, &message, &statusDetail,
                                         &commandSet);
        const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
        const std::unique_ptr<DcmDataset> ownedCommandSet(commandSet);

        if (condition == DUL_PEERABORTEDASSOCIATION) {
            association.peerAborted();
            logInfo() << connectionLine(m_serviceName, connectionNumber, ": peer aborted association");
        } else if (condition == DUL_PEERREQUESTEDRELEASE) {
            const OFCondition released = association.acknowledgeRelease();
            // As after a rejection: the peer has its answer.
            release(served);
            if (released.bad())
                logThrottled(m_releaseNotAcknowledged,
                             connectionLine(m_serviceName, connectionNumber, " cannot release ack. ", released.text()));
        } else if (condition.bad()) {
            logThrottled(
                m_commandNotReceived,
                connectionLine(m_serviceName, connectionNumber, " cannot receive command. Text: ", condition.text()));
            association.abort();
        } else {
            AssociationContext commandContext = context;
            commandContext.command = commandSet;
            condition = dispatch(commandContext, message, presentationContextId);
        }
        // Idle time counts from the end of the last command, however long that command took.
        idle.restart();
    }
}

OFCondition Server::dispatch(const AssociationContext& context, T_DIMSE_Message& message,
                             T_ASC_PresentationContextID presentationContextId)
{
    for (const auto& middleware : m_middlewares) {
        const MiddlewareResult result = middleware->handle(context, &message, presentationContextId);
        if (result.handled)
            return result.condition;
    }
    return EC_Normal;
}

bool Server::isCallingAETitleKnown(const AssociationPeer& peer)
{
    if (peer.record || ServicesSettings::instance()->acceptUnknown())
        return true;
    const QString line = QStringLiteral(" %1 cannot find calling \"%2\". Association will be rejected")
                             .arg(m_serviceName, peer.callingAeTitle);
    m_callingUnknown.log(
        [line](long due) { logInfo(LogModuleTag::DicomCore) << line + ThrottledCount::heldBack(due); });
    return false;
}

}
