#pragma once

#include "dimse/ConnectionCancel.h"
#include "dimse/NoDelayTransportLayer.h"
#include "dimse/transport/PortConnections.h"
#include "dimse/RequestMiddleware.h"
#include "dimse/transport/PortPoller.h"

#include "core/ThrottledCount.h"

#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class AETitlesCache;

namespace Dicom {

class IncomingAssociation;

// The DIMSE listener of one service: one port, plain or TLS, a table of acceptable abstract and
// transfer syntaxes and the service's chain of middlewares. The listener thread opens the port,
// runs its poller and drops the port at the end. The poller accepts the connections and
// watches each until its request has come (on a TLS port, through its handshake), at the cost of its
// socket alone; then a task on the server's pool takes it: it reads the association request, negotiates, and
// feeds every received command to the chain until the association ends; then, while no other task
// does, it accepts the port's next connection itself, so that associations one after another take
// no hand-over between threads. Peers that connect and say nothing so take no task and no place
// among the associations; the room is the process's, as large as its descriptors allow
// (AdmissionRoom), and each address has only its share of the port's part (PortConnections).
//
// Configured by its service before start; started once, stopped and deleted (never restarted).
class Server {
public:
    // Associations the port serves at once; a request beyond the limit is refused like one beyond
    // its address's limit.
    static constexpr int defaultMaxAssociations = 300;
    // Tasks of the pool beyond those of the associations and of the requests being read: those
    // refusing requests beyond a limit, so that the port answers a newcomer even when full.
    static constexpr int spareTasks = 8;
    static constexpr long maxReceivePduSize = 131072;
    // A task thread left without work ends after this long, and gives back its wake-up
    // descriptor. Threads start only for connections the poller hands over, which it does
    // only while their descriptors leave the process's reserve free.
    static constexpr int idleTaskExpiryMs = 5000;
    // How long an association task waits for the next command before it looks for a stop request.
    static constexpr int commandPollSeconds = 1;
    // How long a new connection may take, from its accept, to send its whole association request
    // (its TLS handshake included), and how long an abort waits for the peer to close.
    static constexpr int defaultAssociationRequestTimeout = 30;
    static constexpr int defaultIdleTimeout = 60;
    // Connections one peer address may hold at once (from accept to the end of the association),
    // so that one peer, or a few, cannot take every task and keep the others out. As many may wait
    // for their first bytes at once; further ones are closed at accept.
    static constexpr int defaultMaxAssociationsPerAddress = 50;
    // A connection beyond its address's limit gets this long to send its request, which is then
    // rejected as a local limit.
    static constexpr int refusedRequestTimeoutSeconds = 3;
    // How long from a stop the associations' tasks may take to end (to write their last answers)
    // before their connections are ended both ways: a peer that takes no answer in holds no task
    // longer.
    static constexpr int stopWriteGraceMs = 2000;
    // How long tasks whose connections were ended both ways may take to see it.
    static constexpr int endedTasksWaitMs = 1000;

    // Calling peers are recognised among `peers`, which must outlive the server.
    Server(const QString& serviceName, const AETitlesCache& peers);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the listener thread; the outcome of opening the port shows only in the log.
    bool start(int port);
    // The first step of a stop, waiting for nothing: the port refuses connections from now on, the
    // connections waiting for their request are closed, those whose request is being read are
    // shut, and every association's reading is shut, so that a message still coming (a data set
    // trickled, say) fails, unanswered, while answers to messages read whole still go out.
    void stopAccepting();
    // Stops accepting and waits until the port is closed and the association tasks ended: within
    // stopWriteGraceMs of the stop's beginning, or their connections are ended both ways and they
    // get endedTasksWaitMs more; a task still running then (in a parse or a handler that looks at
    // no stop) is left to the process's end (ProcessStop), its message never answered. No peer
    // holds the stop.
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
    // What a task knows of the connection it serves.
    struct Served {
        std::string address;
        PortConnections::Admission admission;
        bool placeTaken = false;
        // Its place and share were given back.
        bool released = false;
    };

    void listen();
    void serve(T_ASC_Network* network);
    // Called by the poller on the listener thread.
    void startTask(const ArrivedConnection& arrived);
    void serveThenAccept(ArrivedConnection arrived);
    std::optional<ArrivedConnection> acceptNext();
    void receiveAndServe(const ArrivedConnection& arrived);
    bool receive(const ArrivedConnection& arrived, IncomingAssociation& association);
    // `cut`: the connection's deadline cut it while its request was read.
    void logNotReceived(const ArrivedConnection& arrived, const OFCondition& condition, bool cut);
    // `reason` follows the peer's address in the log line, logged through `count`.
    void rejectBeyondLimit(IncomingAssociation& association, Served& served, ThrottledCount& count,
                           const QString& reason);
    void serveReceived(IncomingAssociation& association, Served& served);
    void acceptContexts(IncomingAssociation& association);
    void handleAssociation(IncomingAssociation& association, Served& served);
    // A peer that can take only tiny PDUs would make every answer thousands of writes.
    bool refusesPduLength(IncomingAssociation& association, Served& served);
    int establishedReadTimeoutSeconds() const;
    void runCommandLoop(IncomingAssociation& association, const AssociationContext& context, Served& served);
    OFCondition dispatch(const AssociationContext& context, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId);
    // A known peer (or any while "dicom/accept_unknown" is on) is admitted.
    bool isCallingAETitleKnown(const AssociationPeer& peer);
    void rejectAndClose(IncomingAssociation& association, Served& served, T_ASC_RejectParametersReason reason);
    void rejectAndClose(IncomingAssociation& association, Served& served, const T_ASC_RejectParameters& parameters);
    // Gives back the connection's place and its address's share, once.
    void release(Served& served);
    bool stopRequested() const;
    std::chrono::steady_clock::time_point stoppedAt() const;
    void requestStop();
    // A connection handed over counts from then until its request is read: the network is dropped
    // once the server stops and none counts any more.
    bool beginReceiving();
    void endReceiving();
    void waitUntilNetworkUnused();
    // Once stopped: the association tasks end, within stopWriteGraceMs of the stop or at once after;
    // once only.
    void waitForTasks();

    std::vector<std::unique_ptr<RequestMiddleware>> m_middlewares;
    QThreadPool m_pool;
    mutable std::mutex m_mutex;
    std::condition_variable m_stateChanged;
    bool m_stopRequested = false;
    std::chrono::steady_clock::time_point m_stoppedAt;
    int m_receivingTasks = 0;
    // On the stopping thread.
    bool m_tasksWaitedFor = false;
    // Set by the listener thread before the first hand-over.
    T_ASC_Network* m_network = nullptr;
    int m_port = 0;
    int m_associationRequestTimeout = defaultAssociationRequestTimeout;
    int m_idleTimeoutSeconds = defaultIdleTimeout;
    PortConnections m_connections;
    // The connections of the associations served: a stop shuts their reading.
    ConnectionCancel m_associations;
    PortPoller m_poller;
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
    // Failures a flood of connections causes one each, logged with their count.
    ThrottledCount m_taskNotStarted;
    ThrottledCount m_taskFailed;
    ThrottledCount m_notEstablished;
    ThrottledCount m_requestCut;
    ThrottledCount m_withoutRequest;
    ThrottledCount m_ownContextsRefused;
    ThrottledCount m_storageContextsRefused;
    ThrottledCount m_tinyPdusRejected;
    ThrottledCount m_notAcknowledged;
    ThrottledCount m_rejectedAddressFull;
    ThrottledCount m_rejectedPortFull;
    ThrottledCount m_releaseNotAcknowledged;
    ThrottledCount m_commandNotReceived;
    ThrottledCount m_callingUnknown;
};

}
