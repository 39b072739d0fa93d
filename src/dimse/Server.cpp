#include "dimse/Server.h"

#include "dimse/ConnectionLog.h"
#include "dimse/DicomNetwork.h"
#include "dimse/IncomingAssociation.h"
#include "dimse/SocketOptions.h"
#include "dimse/TlsTransportLayer.h"

#include "core/FileDescriptors.h"
#include "core/logging/LogStream.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dul.h"

#include <QElapsedTimer>
#include <QThread>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

constexpr DcmNativeSocketType noSocket = -1;

using Admission = PortConnections::Admission;

// The connection the accept hook gave the task in its current receive, if any: from then on
// another task waits on the port.
struct AcceptedConnection {
    DcmNativeSocketType socket = noSocket;
    // The peer address, once the connection is counted against it.
    std::string address;
    Admission admission = Admission::Admitted;
    std::uint64_t id = 0;
    // It gave way to a newcomer before its request came.
    bool gaveWay = false;
    bool placeTaken = false;
};
thread_local AcceptedConnection accepted;

bool closedAtAccept(Admission admission)
{
    return admission == Admission::AddressWaitingFull || admission == Admission::WaitingRoomFull
        || admission == Admission::DescriptorsShort;
}

std::string listenerPeerAddressOf(DcmNativeSocketType socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::string("?");
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address.ss_family == AF_INET6
        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    return inet_ntop(address.ss_family, raw, text, sizeof text) ? std::string(text) : std::string("?");
}

// The bound DCMTK gives every read of a connection it makes (none when its setting is negative).
int dcmtkReadTimeoutSeconds()
{
    return std::max(0, static_cast<int>(dcmSocketReceiveTimeout.get()));
}

}

Server::Server(const QString& serviceName, const AETitlesCache& peers) : m_serviceName(serviceName), m_peers(peers)
{
    setMaxAssociations(defaultMaxAssociations);
    m_connections.setMaxConnectionsPerAddress(defaultMaxAssociationsPerAddress);
    disableReverseLookups();
}

Server::~Server()
{
    stop();
    // Queued tasks still run, see the stop request and abort their association at once.
    m_pool.waitForDone();
}

bool Server::start(int port)
{
    m_port = port;
    m_listener = std::thread([this] { listen(); });
    return m_listener.joinable();
}

void Server::stop()
{
    requestStop();
    if (m_listener.joinable() && m_listener.get_id() != std::this_thread::get_id())
        m_listener.join();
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

void Server::requestStop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
        if (m_listeningSocket != noSocket)
            ::shutdown(m_listeningSocket, SHUT_RD);
    }
    m_stateChanged.notify_all();
}

void Server::setListeningSocket(DcmNativeSocketType socket)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_listeningSocket = socket;
    if (m_stopRequested && socket != noSocket)
        ::shutdown(socket, SHUT_RD);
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

void Server::listen()
{
    try {
        if (m_abstractSyntaxes == nullptr || m_transferSyntaxes == nullptr) {
            logWarn() << serviceLine(m_serviceName, ": does not have abstract syntaxes or transfer syntaxes");
            return;
        }
        logInfo() << serviceLine(m_serviceName, " listen port ", m_port);
        DicomNetwork network;
        const ConnectionHook accepted
            = [this, &network](DcmNativeSocketType socket) { connectionAccepted(network.get(), socket); };
        const OFCondition initialized = network.initialize(NET_ACCEPTOR, m_port, m_associationRequestTimeout, accepted);
        if (initialized.bad()) {
            logWarn() << serviceLine(m_serviceName, ": cannot initialize network. Text: ", initialized.text());
            return;
        }
        setListeningSocket(DUL_networkSocket(network.get()->network));
        serve(network.get(), accepted);
        setListeningSocket(noSocket);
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

void Server::serve(T_ASC_Network* network, const ConnectionHook& accepted)
{
    if (m_secure) {
        m_secure = createTlsTransportLayer(network, m_privateKeyPath, m_certificatePath, m_trustedCertificateFiles,
                                           accepted);
        if (m_secure) {
            logInfo() << serviceLine(m_serviceName, ": security mode is enabled");
        } else {
            logInfo() << serviceLine(m_serviceName, ": cannot initialize security layer; This port will be disabled");
            requestStop();
        }
    }
    if (!stopRequested())
        startWaitingTask(network);
    waitUntilNetworkUnused();
}

void Server::startWaitingTask(T_ASC_Network* network)
{
    m_pool.start([this, network] { waitAndServe(network); });
}

void Server::waitAndServe(T_ASC_Network* network)
{
    IncomingAssociation association;
    try {
        if (receiveNext(network, association))
            serveReceived(association);
    } catch (const std::exception& error) {
        logWarn() << serviceLine(m_serviceName, ": association task failed: ", error.what());
    } catch (...) {
        logWarn() << serviceLine(m_serviceName, ": association task failed");
    }
    association.close();
    releaseAcceptedConnection();
}

void Server::serveReceived(IncomingAssociation& association)
{
    if (accepted.admission == Admission::AddressFull) {
        rejectBeyondLimit(
            association,
            spacedLine(" rejected: the address already holds ", m_connections.addressShare(), " connections"));
        return;
    }
    // Its reading was shut down as its request came in: it cannot go on.
    if (accepted.gaveWay) {
        rejectBeyondLimit(association, spacedLine(" rejected: its connection made room for another"));
        return;
    }
    accepted.placeTaken = m_connections.takePlace();
    if (!accepted.placeTaken) {
        rejectBeyondLimit(
            association,
            spacedLine(" rejected: the port already holds ", m_connections.maxConnections(), " connections"));
        return;
    }
    acceptContexts(association);
    handleAssociation(association);
}

void Server::rejectBeyondLimit(IncomingAssociation& association, const QString& reason)
{
    logWarn() << serviceLine(m_serviceName, ": association from ", QString::fromStdString(accepted.address), reason);
    rejectAndClose(association,
                   {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                    ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED});
}

// Waits on the port until a connection comes (the accept hook hands the port to another task
// then) and reads that connection's request. False when the server stops first or the request
// failed.
bool Server::receiveNext(T_ASC_Network* network, IncomingAssociation& association)
{
    accepted = AcceptedConnection();
    if (!beginReceiving())
        return false;
    const auto received = qScopeGuard([this] { endReceiving(); });
    while (!stopRequested()) {
        const OFCondition condition = association.receive(network, maxReceivePduSize, m_secure, acceptTimeoutSeconds);
        if (!accepted.address.empty())
            accepted.gaveWay = !m_connections.endWaiting(accepted.address, accepted.id);
        // DCMTK may take the close for an empty request.
        const bool closed = closedAtAccept(accepted.admission);
        if (condition.good() && !closed) {
            setReadTimeout(accepted.socket, establishedReadTimeoutSeconds());
            association.setSocket(accepted.socket);
            return true;
        }
        // A stop shuts the port under the waiting receive, which then fails: no fault of a peer,
        // and neither is the end of a connection closed at accept or made to give way.
        if (condition != DUL_NOASSOCIATIONREQUEST && !stopRequested() && !closed && !accepted.gaveWay)
            logWarn() << serviceLine(m_serviceName, ": cannot establish the association: ", condition.text());
        // The failed connection is gone, and another task waits on the port since it was accepted.
        if (accepted.socket != noSocket)
            return false;
        // accept() itself failed (out of descriptors, say): retrying at once would only spin.
        if (condition != DUL_NOASSOCIATIONREQUEST && !stopRequested())
            QThread::msleep(acceptRetryPauseMs);
    }
    return false;
}

// Called by DCMTK on the waiting task's thread right after accept(), before the TLS handshake and
// the association request are read: nothing may unwind through it.
void Server::connectionAccepted(T_ASC_Network* network, DcmNativeSocketType socket)
{
    try {
        accepted.socket = socket;
        const std::string address = listenerPeerAddressOf(socket);
        PortConnections::Accepted admitted
            = m_connections.admit(address, socket, FileDescriptors::nearLimit(descriptorsPerNewcomer));
        accepted.admission = admitted.admission;
        const bool closing = closedAtAccept(accepted.admission);
        if (!closing) {
            accepted.address = address;
            accepted.id = admitted.id;
        }
        startWaitingTask(network);
        if (admitted.gaveWay)
            logWarn() << serviceLine(
                m_serviceName, ": connection from ", QString::fromStdString(admitted.gaveWay->address),
                " closed after ", qint64(admitted.gaveWay->waited.count()),
                " ms without an association request, to make room for one from ", QString::fromStdString(address));
        if (closing) {
            closeAtOnce(socket, address);
            return;
        }
        // However the request trickles in, each read of it ends within the request time-out.
        setReadTimeout(socket,
                       accepted.admission == Admission::Admitted ? m_associationRequestTimeout
                                                                 : refusedRequestTimeoutSeconds);
    } catch (const std::exception& error) {
        logWarn() << serviceLine(m_serviceName, ": cannot hand the port to a new task: ", error.what());
    } catch (...) {
        logWarn() << serviceLine(m_serviceName, ": cannot hand the port to a new task");
    }
}

// Its request is then read no further: the receive fails at once, and the peer sees the close.
void Server::closeAtOnce(DcmNativeSocketType socket, const std::string& address)
{
    ::shutdown(socket, SHUT_RDWR);
    logWarn() << serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address), closeReason());
}

QString Server::closeReason() const
{
    if (accepted.admission == Admission::DescriptorsShort)
        return spacedLine(" closed: the process nears its limit of ", FileDescriptors::limit(), " open files");
    const bool addressWaitingFull = accepted.admission == Admission::AddressWaitingFull;
    return spacedLine(addressWaitingFull ? " closed: the address already has " : " closed: the port already has ",
                      addressWaitingFull ? m_connections.addressShare() : m_connections.maxConnections(),
                      " connections waiting for their association request");
}

// A task for every association the port serves, one for every connection waiting for its request,
// and the spare ones.
void Server::setMaxAssociations(int count)
{
    m_connections.setMaxConnections(count);
    m_pool.setMaxThreadCount(2 * m_connections.maxConnections() + spareTasks);
    m_pool.setExpiryTimeout(idleTaskExpiryMs);
}

void Server::releaseAcceptedConnection()
{
    if (accepted.address.empty())
        return;
    m_connections.release(std::exchange(accepted.address, std::string()), accepted.placeTaken);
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
        logWarn() << serviceLine(
            m_serviceName,
            ": cannot accept contexts from association with preferred transfer syntaxes. Error: ", ownContexts.text());

    const OFCondition storageContexts = ASC_acceptContextsWithPreferredTransferSyntaxes(
        parameters, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs, m_transferSyntaxes,
        m_transferSyntaxCount);
    if (storageContexts.bad())
        logWarn() << serviceLine(m_serviceName, ": cannot accept contexts from association with ",
                                 "all storage transfer syntaxes. Error: ", storageContexts.text());
    answerStorageRoles(parameters);
}

void Server::rejectAndClose(IncomingAssociation& association, T_ASC_RejectParametersReason reason)
{
    rejectAndClose(association, {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, reason});
}

void Server::rejectAndClose(IncomingAssociation& association, const T_ASC_RejectParameters& parameters)
{
    association.reject(parameters);
    association.close();
}

bool Server::refusesPduLength(IncomingAssociation& association)
{
    // 0 stands for no limit; anything else below the smallest length DCMTK ever proposes is refused.
    const long peerMaximum = association.get()->params->theirMaxPDUReceiveSize;
    if (peerMaximum == 0 || peerMaximum >= ASC_MINIMUMPDUSIZE)
        return false;
    logWarn() << serviceLine(m_serviceName, ": association rejected: the peer takes PDUs of at most ", int(peerMaximum),
                             " bytes, fewer than ", ASC_MINIMUMPDUSIZE);
    rejectAndClose(
        association,
        {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEPROVIDER_ACSE_RELATED, ASC_REASON_SP_ACSE_NOREASON});
    return true;
}

void Server::handleAssociation(IncomingAssociation& association)
{
    // The server was asked to stop while the request was read: the association is not served.
    if (stopRequested() || refusesPduLength(association))
        return;
    AssociationPeer peer
        = AssociationPeer::read(association.get(), RegionalArchiveSettings::instance()->peerRecord(), m_peers);
    if (peer.calledAeTitle != m_aeTitle) {
        rejectAndClose(association, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
        logDebug() << spacedLine("Incoming DICOM Association rejected: Called AE Title mismatch. Received: '",
                                 peer.calledAeTitle, "'");
        return;
    }
    if (!isCallingAETitleKnown(peer)) {
        rejectAndClose(association, ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED);
        return;
    }

    const AssociationContext context{association.get(), ++connectionCounter, std::move(peer)};
    const OFCondition acknowledged = association.acknowledge();
    if (acknowledged.bad()) {
        logWarn() << connectionLine(m_serviceName, context.connectionNumber,
                                    ": cannot acknowledge the association: ", acknowledged.text());
        return;
    }
    runCommandLoop(association, context);
}

void Server::runCommandLoop(IncomingAssociation& association, const AssociationContext& context)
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
            if (released.bad())
                logWarn() << connectionLine(m_serviceName, connectionNumber, " cannot release ack. ", released.text());
        } else if (condition.bad()) {
            logWarn() << connectionLine(m_serviceName, connectionNumber,
                                        " cannot receive command. Text: ", condition.text());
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

bool Server::isCallingAETitleKnown(const AssociationPeer& peer) const
{
    if (peer.record || ServicesSettings::instance()->acceptUnknown())
        return true;
    logInfo(LogModuleTag::DicomCore) << " " << m_serviceName << " cannot find calling \"" << peer.callingAeTitle
                                     << "\". Association will be rejected";
    return false;
}

}
