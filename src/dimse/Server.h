#pragma once

#include "dimse/NoDelayTransportLayer.h"
#include "dimse/PortConnections.h"
#include "dimse/RequestMiddleware.h"

#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AETitlesCache;

namespace Dicom {

class IncomingAssociation;

// The DIMSE listener of one service: one port, plain or TLS, a table of acceptable abstract and
// transfer syntaxes and the service's chain of middlewares. The listener thread opens the port
// and drops it at the end. Connections are taken by tasks on the server's pool: one task at a time
// waits on the port; when it has accepted a connection it hands the port to a new task at once and
// goes on with that connection alone: it reads the association request (TLS handshake first),
// negotiates, and feeds every received command to the chain until the association ends. A peer
// that is slow or silent before its association is established so holds its own task only.
// Connections waiting for their request have tasks of their own beside those of the associations
// (PortConnections bounds them and makes room among them for newcomers): peers that connect and
// say nothing cannot take the tasks that answer the others, nor keep others from being answered.
// Nor can they take the process's last descriptors: near its open-file limit a newcomer only takes
// the place of a waiting connection that gives way.
//
// Configured by its service before start; started once, stopped and deleted (never restarted).
class Server {
public:
    // Associations the port serves at once, and connections it lets wait for their request at
    // once; a request beyond the limit is refused like one beyond its address's limit.
    static constexpr int defaultMaxAssociations = 300;
    // Tasks of the pool beyond those of the associations and of the connections waiting for their
    // request: the one waiting on the port and those refusing requests beyond a limit, so that the
    // port answers a newcomer even when full.
    static constexpr int spareTasks = 8;
    static constexpr long maxReceivePduSize = 131072;
    // How long one accept attempt waits, and so how soon the waiting task sees a stop request.
    static constexpr int acceptTimeoutSeconds = 3;
    static constexpr unsigned long acceptRetryPauseMs = 100;
    // A newcomer takes its socket's descriptor, and the task that waits on the port next may need a
    // new thread with a wake-up descriptor of its own: a newcomer is let in only while that leaves
    // the process's reserve free.
    static constexpr long descriptorsPerNewcomer = 2;
    // A task thread left without work ends after this long, and gives back its wake-up
    // descriptor: a flood of silent connections leaves no hundreds of them behind for long.
    static constexpr int idleTaskExpiryMs = 5000;
    // How long an association task waits for the next command before it looks for a stop request.
    static constexpr int commandPollSeconds = 1;
    // How long a new connection may wait before its association request begins, how long any read
    // of the request (or of a TLS handshake) may wait, and how long an abort waits for the peer to
    // close.
    static constexpr int defaultAssociationRequestTimeout = 30;
    static constexpr int defaultIdleTimeout = 60;
    // Connections one peer address may hold at once (from accept to the end of the association),
    // so that one peer, or a few, cannot take every task and keep the others out. As many may wait
    // for their association request at once; further ones are closed at accept.
    static constexpr int defaultMaxAssociationsPerAddress = 50;
    // A connection beyond its address's limit gets this long to send its request, which is then
    // rejected as a local limit.
    static constexpr int refusedRequestTimeoutSeconds = 3;

    // Calling peers are recognised among `peers`, which must outlive the server.
    Server(const QString& serviceName, const AETitlesCache& peers);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the listener thread; the outcome of opening the port shows only in the log.
    bool start(int port);
    // Asks the listener and the association tasks to end and waits until the port is closed
    // (the association requests being read end first, each within the request time-out).
    void stop();

    void addMiddleware(std::unique_ptr<RequestMiddleware> middleware);
    // The tables are the service's own static arrays; the server keeps pointers to them. The order
    // of the transfer syntaxes is the order of preference.
    void setSyntaxes(const char** abstractSyntaxes, int abstractSyntaxCount, const char** transferSyntaxes,
                     int transferSyntaxCount);
    void setAeTitle(const QString& aeTitle) { m_aeTitle = aeTitle; }
    void setAssociationRequestTimeout(int seconds) { m_associationRequestTimeout = seconds; }
    // An association without a command for this long is aborted, so silent peers cannot fill the
    // pool of association tasks.
    void setIdleTimeout(int seconds) { m_idleTimeoutSeconds = seconds; }
    // Associations the port serves at once (see defaultMaxAssociations).
    void setMaxAssociations(int count);
    // At most half the port's connections, so that one address always leaves room for others.
    void setMaxAssociationsPerAddress(int count) { m_connections.setMaxConnectionsPerAddress(count); }
    // Makes the port a TLS port with these files.
    void setSecurity(const QString& privateKeyPath, const QString& certificatePath,
                     const QStringList& trustedCertificateFiles);

private:
    void listen();
    void serve(T_ASC_Network* network, const ConnectionHook& accepted);
    void startWaitingTask(T_ASC_Network* network);
    void waitAndServe(T_ASC_Network* network);
    bool receiveNext(T_ASC_Network* network, IncomingAssociation& association);
    void connectionAccepted(T_ASC_Network* network, DcmNativeSocketType socket);
    void closeAtOnce(DcmNativeSocketType socket, const std::string& address);
    // Why the connection this task accepted is closed at once; after the peer's address in the log.
    QString closeReason() const;
    // `reason` follows the peer's address in the log line.
    void rejectBeyondLimit(IncomingAssociation& association, const QString& reason);
    // Gives back the counts of the connection this task accepted, if any.
    void releaseAcceptedConnection();
    void serveReceived(IncomingAssociation& association);
    void acceptContexts(IncomingAssociation& association);
    void handleAssociation(IncomingAssociation& association);
    // A peer that can take only tiny PDUs would make every answer thousands of writes.
    bool refusesPduLength(IncomingAssociation& association);
    int establishedReadTimeoutSeconds() const;
    void runCommandLoop(IncomingAssociation& association, const AssociationContext& context);
    OFCondition dispatch(const AssociationContext& context, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId);
    // A known peer (or any while "dicom/accept_unknown" is on) is admitted.
    bool isCallingAETitleKnown(const AssociationPeer& peer) const;
    void rejectAndClose(IncomingAssociation& association, T_ASC_RejectParametersReason reason);
    void rejectAndClose(IncomingAssociation& association, const T_ASC_RejectParameters& parameters);
    bool stopRequested() const;
    void requestStop();
    // A task that reads from the network (waits on the port, or reads a request) counts itself
    // while it does: the network is dropped once the server stops and no task counts any more.
    bool beginReceiving();
    void endReceiving();
    void waitUntilNetworkUnused();
    void setListeningSocket(DcmNativeSocketType socket);

    std::vector<std::unique_ptr<RequestMiddleware>> m_middlewares;
    QThreadPool m_pool;
    mutable std::mutex m_mutex;
    std::condition_variable m_stateChanged;
    bool m_stopRequested = false;
    int m_receivingTasks = 0;
    // The port's socket while the listener serves on it, under m_mutex: a stop request shuts it, so
    // that the task waiting on the port returns at once rather than at the end of its accept wait.
    DcmNativeSocketType m_listeningSocket = -1;
    int m_port = 0;
    int m_associationRequestTimeout = defaultAssociationRequestTimeout;
    int m_idleTimeoutSeconds = defaultIdleTimeout;
    PortConnections m_connections;
    bool m_secure = false;
    const char** m_abstractSyntaxes = nullptr;
    int m_abstractSyntaxCount = 0;
    const char** m_transferSyntaxes = nullptr;
    int m_transferSyntaxCount = 0;
    const QString m_serviceName;
    const AETitlesCache& m_peers;
    QString m_aeTitle;
    QString m_privateKeyPath;
    QString m_certificatePath;
    QStringList m_trustedCertificateFiles;
    std::thread m_listener;
};

}
