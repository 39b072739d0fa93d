#include "dimse/Server.h"

#include "dimse/ConnectionLog.h"
#include "dimse/DicomNetwork.h"
#include "dimse/IncomingAssociation.h"
#include "dimse/TlsTransportLayer.h"

#include "core/logging/LogStream.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dul.h"

#include <QElapsedTimer>
#include <QReadLocker>
#include <QWriteLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <mutex>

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

}

Server::Server(const QString& serviceName) : m_serviceName(serviceName)
{
    m_pool.setMaxThreadCount(maxAssociationTasks);
    disableReverseLookups();
}

Server::~Server()
{
    stop();
    // Queued tasks still run, see the stop request and abort their association at once.
    for (QFuture<void>& future : m_futures)
        future.waitForFinished();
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
    QReadLocker locker(&m_lock);
    return m_stopRequested;
}

void Server::requestStop()
{
    QWriteLocker locker(&m_lock);
    m_stopRequested = true;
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
            logWarn() << serviceLine(m_serviceName, ": can not initialize network. Text: ", initialized.text());
            return;
        }
        serve(network.get());
        const OFCondition dropped = network.drop();
        if (dropped.bad())
            logWarn() << serviceLine(m_serviceName, ": can not drop network: ", dropped.text());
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
        m_secure = createTlsTransportLayer(network, m_privateKeyPath, m_certificatePath, m_trustedCertificateFiles);
        if (m_secure) {
            logInfo() << serviceLine(m_serviceName, ": security mode is enabled");
        } else {
            logInfo() << serviceLine(m_serviceName, ": can not initialize security layer; This port will be disabled");
            requestStop();
        }
    }
    while (!stopRequested()) {
        acceptAssociation(network);
        removeFinishedFutures();
    }
}

void Server::removeFinishedFutures()
{
    for (auto it = m_futures.begin(); it != m_futures.end();) {
        if (it->isFinished())
            it = m_futures.erase(it);
        else
            ++it;
    }
}

void Server::acceptAssociation(T_ASC_Network* network)
{
    auto association = std::make_shared<IncomingAssociation>();
    const OFCondition received = association->receive(network, maxReceivePduSize, m_secure, acceptTimeoutSeconds);
    if (received.bad() || stopRequested()) {
        if (received.bad() && received != DUL_NOASSOCIATIONREQUEST)
            logWarn() << serviceLine(m_serviceName, ": cannot establish the association: ", received.text());
        return;
    }
    T_ASC_Parameters* parameters = association->get()->params;
    const OFCondition titlesSet =
        ASC_setAPTitles(parameters, nullptr, nullptr, m_aeTitle.toLocal8Bit().constData());
    if (titlesSet.bad())
        logWarn() << serviceLine(m_serviceName, ": cannot set AETitles: ", titlesSet.text());

    const OFCondition ownContexts = ASC_acceptContextsWithPreferredTransferSyntaxes(
        parameters, m_abstractSyntaxes, m_abstractSyntaxCount, m_transferSyntaxes, m_transferSyntaxCount);
    if (ownContexts.bad())
        logWarn() << serviceLine(m_serviceName,
                                 ": cannot accept contexts from association with preffered transfer syntaxes. Error: ",
                                 ownContexts.text());

    const OFCondition storageContexts = ASC_acceptContextsWithPreferredTransferSyntaxes(
        parameters, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs, m_transferSyntaxes,
        m_transferSyntaxCount);
    if (storageContexts.bad())
        logWarn() << serviceLine(m_serviceName, ": cannot accept contexts from association with ",
                                 "all storage transfer syntaxes. Error: ", storageContexts.text());

    m_futures.append(QtConcurrent::run(&m_pool, [this, association] { handleAssociation(*association); }));
}

void Server::rejectAndClose(IncomingAssociation& association, T_ASC_RejectParametersReason reason)
{
    association.reject(reason);
    association.close();
}

void Server::handleAssociation(IncomingAssociation& association)
{
    try {
        // Still queued when the server was asked to stop: the association is not served.
        if (stopRequested()) {
            association.close();
            return;
        }
        AssociationPeer peer
            = AssociationPeer::read(association.get(), RegionalPacsSettings::instance()->peerRecord());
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
                                        ": can not acknowledge the association: ", acknowledged.text());
        } else {
            runCommandLoop(association, context);
        }
    } catch (const std::exception& error) {
        logWarn() << serviceLine(m_serviceName, ": association task failed: ", error.what());
    } catch (...) {
        logWarn() << serviceLine(m_serviceName, ": association task failed");
    }
    association.close();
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
        condition = DIMSE_receiveCommand(raw, DIMSE_BLOCKING, 0, &presentationContextId, &message, &statusDetail);
        const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);

        if (condition == DUL_PEERABORTEDASSOCIATION) {
            association.peerAborted();
            logInfo() << connectionLine(m_serviceName, connectionNumber, ": peer aborted association");
        } else if (condition == DUL_PEERREQUESTEDRELEASE) {
            const OFCondition released = association.acknowledgeRelease();
            if (released.bad())
                logWarn() << connectionLine(m_serviceName, connectionNumber, " can not release ack. ",
                                            released.text());
        } else if (condition.bad()) {
            logWarn() << connectionLine(m_serviceName, connectionNumber, " can not receive command. Text: ",
                                        condition.text());
            association.abort();
        } else {
            condition = dispatch(context, message, presentationContextId);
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
    logInfo(LogModuleTag::DicomCore) << " " << m_serviceName << " can not find calling \"" << peer.callingAeTitle
                                     << "\". Association will be rejected";
    return false;
}

}
