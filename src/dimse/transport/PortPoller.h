#pragma once

#include "dimse/transport/ArrivedConnection.h"
#include "dimse/transport/EpollSet.h"
#include "dimse/transport/LingeringConnections.h"
#include "dimse/transport/ListenerWatch.h"
#include "dimse/transport/PortConnections.h"
#include "dimse/transport/ReadingDeadlines.h"
#include "dimse/transport/RequestArrival.h"
#include "dimse/transport/RequestWaitLog.h"
#include "dimse/transport/StarvedRequests.h"
#include "dimse/transport/TlsRequestWait.h"
#include "dimse/transport/WaitingConnection.h"
#include "dimse/transport/WaitingConnections.h"

#include "core/AdmissionRoom.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace Dicom {

// The poller of one DICOM port, run on its listener thread. It accepts the port's connections
// (admitted by PortConnections and the process's AdmissionRoom, against the process's descriptors,
// never more than are free), watches every connection that waits for its request with one poller,
// so that waiting costs a connection its socket alone (no thread, no task), and hands each over to
// a task once its association request has come whole. While a request comes in part, each part
// counts as progress (a request that stops coming gives way as a silent connection does). A
// connection whose first byte begins no request is answered at once (an A-ABORT on a plain port)
// and closed. Each request has one deadline from its accept: a connection still waiting then is
// closed, one still being read is shut (ReadingDeadlines).
//
// What the peer sent so far is read by the port's kind: PlainRequestWait (a request longer than a
// socket holds back is taken off its socket into a RequestBuffer) or TlsRequestWait (its handshake
// workers drive each handshake as the peer's flights come, then the request is the decrypted one).
// The connections that wait are the WaitingConnections' records, each in its state (watched,
// starved, deferred). A request that finds no room in the request buffers waits among the
// StarvedRequests too; an ended association waits for its peer's close among the
// LingeringConnections; the lines the waits cause are the RequestWaitLog's.
//
// A task with nothing to do may accept the next connection itself (acceptAndWait): the poller
// leaves the port to it meanwhile, so that an association on a quiet port reaches a thread with
// the one wake-up of its accept, as on a port served by threads alone. What does not speak at once
// goes to the poller.
class PortPoller {
public:
    using HandOver = std::function<void(const ArrivedConnection&)>;

    // A waiting connection holds its socket, and is let in only while it leaves descriptors for
    // this many hand-overs beyond the reserve: with the room full (a newcomer then only takes the
    // place of one that gives way), connections whose request came are still handed over.
    static constexpr long descriptorsPerWaiting = 1;
    static constexpr long handOversKeptFree = 16;
    // A connection handed to a task holds the duplicate its deadline shuts, and the task may start
    // a thread, whose event dispatcher opens a wake-up descriptor: no thread may start where that
    // could fail, so a connection is handed over only while both leave the reserve free, and waits
    // until then.
    static constexpr long descriptorsPerHandOver = 2;
    // How soon a connection that could not be handed over for want of descriptors tries again.
    static constexpr int handOverRetryMs = 10;
    // How long accepting pauses while connections that gave way are still to be closed: their
    // holders close them within a turn of their waits, and a longer pause would let a flood fill
    // the port's backlog, where the connects of real peers would then wait for the system's retry.
    static constexpr int closingPauseMs = 1;
    // How long a task that accepted a connection itself waits for its first bytes before it leaves
    // the connection to the poller: longer than a requester on the network takes to send its
    // request after its connect, far shorter than a silent connection could hold the task.
    static constexpr std::chrono::milliseconds firstBytesWait{250};
    // How long a task that accepted a TLS connection itself drives its handshake at most, while the
    // peer answers each flight within firstBytesWait: a peer on the network is done by then.
    static constexpr std::chrono::milliseconds handshakeHereAtMost{1000};

    PortPoller(const QString& serviceName, PortConnections& connections, AdmissionRoom& room, HandOver handOver);
    ~PortPoller();
    PortPoller(const PortPoller&) = delete;
    PortPoller& operator=(const PortPoller&) = delete;

    // From its accept, how long a connection may take to send its whole request, and how long when
    // its request is to be refused (its address holds its share).
    void setRequestTimeouts(int seconds, int refusedSeconds);
    // Makes the port's connections TLS connections with this context, which outlives the poller's
    // run; nothing keeps them plain. Before run().
    void setTls(SSL_CTX* context);
    // Accepts on the listening socket until stop() is called; then closes every waiting connection
    // and shuts every one still being read. False when the poller cannot be made.
    bool run(int listeningSocket);
    // Ends run() soon, the port refusing connections from now on (its listening socket shut, closed
    // by its owner later); any thread.
    void stop();
    // The request of a connection handed over has been read, or failed: its deadline ends. False
    // when its deadline (or a stop) cut the connection first. Any thread.
    bool requestRead(std::uint64_t id) { return m_reading.end(id); }
    // The association of a connection handed over has ended and its last PDU is written: the
    // poller holds the socket until its peer closes, or for `grace` at most, and closes it then;
    // near the process's open-file limit at once (AdmissionRoom::linger). Takes the socket. Any
    // thread.
    void linger(int socket, std::chrono::seconds grace);
    // The port's service answered a request from the address (accepted or rejected its association,
    // after its TLS handshake on a secure port): the address speaks. Any thread.
    void requestAnswered(const std::string& address);
    // On a task thread, while run() runs: unless another task does already, accepts the port's next
    // connection within `wait` and, when its first message comes whole at once (on a TLS port, its
    // handshake done and its request come), returns it for the caller to read (as if handed over).
    // Nothing when no connection came, another task accepts, the connection went to the poller or
    // closed, or the room stops.
    std::optional<ArrivedConnection> acceptAndWait(std::chrono::milliseconds wait);

private:
    using Clock = std::chrono::steady_clock;
    using Waiting = WaitingConnection;
    enum class FirstBytes { Came, Closed, GaveWay };
    // A TLS connection as a handshake worker left it.
    struct Advanced {
        Waiting waiting;
        RequestArrival arrival;
        bool ended;
    };
    struct Accepted {
        int socket;
        std::string address;
    };

    // Accept: on the listener thread, unless a task accepts (acceptAndWait).
    void acceptAll();
    // False while no accept may be made until connections that gave way are closed.
    bool mayAccept();
    std::optional<Waiting> admit(int socket, const std::string& address);
    // Whether the peer of a connection just accepted has ended already without a whole request
    // (logged then).
    bool endedWithoutRequest(const ArrivedConnection& connection);
    // Closes a connection just accepted that is not let in.
    void closeUnadmitted(const ArrivedConnection& connection);
    std::optional<Accepted> acceptWithin(Clock::time_point until);
    std::optional<ArrivedConnection> takeFirstMessage(Waiting& waiting);
    // On the accepting task, once a connection's request came whole or it ended: the connection to
    // read, if any.
    std::optional<ArrivedConnection> endWaitHere(const Waiting& waiting, const RequestArrival& arrival);

    // Watch: until the connection's first message has come whole (or it ends).
    void wait(const Waiting& waiting);
    // What a waiting connection is watched for: its peer's next bytes (edge-triggered once its
    // request began, as they stay on the socket), or room to send a handshake's flight.
    static std::uint32_t dueEvents(const Waiting& waiting);
    void arrived(int socket, std::uint32_t events);
    // On the port's kind: what the socket's first bytes begin.
    RequestArrival::Expected expected() const;
    // What the connection's peer has sent so far, on the port's kind.
    RequestArrival arrival(Waiting& waiting, bool& ended);
    void advanceElsewhere(int socket, bool ended);
    // Hands a connection a worker or a task took further to the listener thread, or closes it at
    // a stop.
    void giveAdvanced(const Waiting& waiting, const RequestArrival& arrival, bool ended);
    void settle(Advanced advanced);
    // A connection whose request found no room in the request buffers waits, watched only for its
    // end (or giving way): the bytes it waits to read would wake the poller again and again.
    void starve(const Waiting& waiting);
    void retryStarved();
    // Whether any of the request itself came (on a TLS port, decrypted).
    static bool requestBegun(const Waiting& waiting);
    // More of an incomplete first message came: false when the connection gave way meanwhile.
    bool progressed(Waiting& waiting, const RequestArrival& arrival);
    void expire();
    // Closes a connection still counted as waiting (leaving the room as told), or (once its wait
    // ended) only as held.
    void closeWaiting(const Waiting& waiting, bool stillWaiting,
                      AdmissionRoom::Leaving leaving = AdmissionRoom::Leaving::Closed);

    // Hand over: ends the connection's wait once its first message came whole or it ended; what
    // became of it.
    FirstBytes endWait(const Waiting& waiting, const RequestArrival& arrival);
    // Whether the peer closed without a word: nothing is left for a task to read.
    static bool closedSilently(int socket);
    static bool requestCame(const RequestArrival& arrival, int socket);
    // False when it must wait for descriptors.
    bool handOver(const Waiting& waiting);
    bool roomToRead(const std::string& address, long descriptors);
    ArrivedConnection beginReading(const Waiting& waiting);
    void retryDeferred();
    void giveToPoller(const Waiting& waiting);
    // Hands what `push` queues to the listener thread; false (nothing pushed) once it has stopped
    // taking.
    bool give(const std::function<void()>& push);
    void takeGivenConnections();
    void closeEverything();
    int pollTimeoutMs();

    const QString m_serviceName;
    PortConnections& m_connections;
    AdmissionRoom& m_room;
    const HandOver m_handOver;
    std::chrono::seconds m_requestTimeout{30};
    std::chrono::seconds m_refusedRequestTimeout{3};
    RequestWaitLog m_log;
    // Made with the room: a stop may come before run(). m_wakeUp is never read: once written, it
    // wakes every wait for good; m_given wakes the poller for connections a task gave it.
    EpollSet m_watched;
    const int m_wakeUp;
    const int m_given;
    // Set by run(); a stop shuts it from any thread.
    std::atomic<int> m_listeningSocket{-1};
    std::atomic<bool> m_stopRequested{false};
    ListenerWatch m_listener;
    // On the listener thread only.
    WaitingConnections m_waiting;
    StarvedRequests m_starved;
    LingeringConnections m_lingering;
    // Given by tasks, for the listener thread.
    std::mutex m_givenMutex;
    std::vector<Waiting> m_givenConnections;
    std::vector<Advanced> m_givenAdvanced;
    std::vector<LingeringConnections::Lingering> m_givenLingering;
    ReadingDeadlines m_reading;
    // Last: its workers end first, so that no job outlives what it uses.
    std::unique_ptr<TlsRequestWait> m_tls;
};

}
