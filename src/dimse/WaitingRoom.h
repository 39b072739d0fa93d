#pragma once

#include "dimse/PortConnections.h"
#include "dimse/SocketDuplicate.h"

#include "core/ThrottledCount.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Dicom {

// A connection whose first bytes came, for a task to read its association request from.
struct ArrivedConnection {
    int socket = -1;
    std::string address;
    PortConnections::Admission admission = PortConnections::Admission::Admitted;
    // What requestRead takes.
    std::uint64_t id = 0;
};

// The waiting room of one DICOM port, run on its listener thread: accepts the port's connections
// (admitted by PortConnections, against the process's descriptors), and watches every connection
// that waits for its first bytes with one poller, so that waiting costs a connection its socket
// alone: no thread, no task. When a connection's first bytes come (or it closes), it is handed to a
// task. Each request has one deadline from its accept: a connection still waiting then is closed,
// one still being read is shut (through a duplicate of its socket, held only while it is read, so
// that it is certainly the same connection).
class WaitingRoom {
public:
    using HandOver = std::function<void(const ArrivedConnection&)>;

    // A waiting connection holds its socket, and is let in only while it leaves descriptors for
    // this many hand-overs beyond the reserve: with the room full (a newcomer then only takes the
    // place of one that gives way), connections whose first bytes came are still handed over.
    static constexpr long descriptorsPerWaiting = 1;
    static constexpr long handOversKeptFree = 16;
    // A connection handed to a task holds the duplicate its deadline shuts, and the task may start
    // a thread, whose event dispatcher opens a wake-up descriptor: no thread may start where that
    // could fail, so a connection is handed over only while both leave the reserve free, and waits
    // until then.
    static constexpr long descriptorsPerHandOver = 2;
    // How soon a connection that could not be handed over for want of descriptors tries again, and
    // how long accepting pauses after the system refused an accept.
    static constexpr int retryPauseMs = 100;

    WaitingRoom(const QString& serviceName, PortConnections& connections, HandOver handOver);
    ~WaitingRoom();
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    // From its accept, how long a connection may take to send its whole request, and how long when
    // its request is to be refused (its address holds its share).
    void setRequestTimeouts(int seconds, int refusedSeconds);
    // Accepts on the listening socket until stop() is called; then closes every waiting connection
    // and shuts every one still being read. False when the poller cannot be made.
    bool run(int listeningSocket);
    // Ends run() soon; any thread.
    void stop();
    // The request of a connection handed over has been read, or failed: its deadline ends. Any thread.
    void requestRead(std::uint64_t id);

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        ArrivedConnection connection;
        // What PortConnections::endWaiting takes.
        std::uint64_t waitingId;
        Clock::time_point deadline;
    };
    struct Reading {
        SocketDuplicate duplicate;
        Clock::time_point deadline;
    };

    bool watch(int socket);
    void unwatch(int socket);
    void acceptAll();
    void admit(int socket, const std::string& address);
    void closeGaveWay(const PortConnections::GaveWay& gone, const std::string& newcomer);
    void arrived(int socket);
    // Whether the peer closed without a word: nothing is left for a task to read.
    static bool closedSilently(int socket);
    // False when it must wait for descriptors.
    bool handOver(const Waiting& waiting);
    void retryDeferred();
    void expire();
    // Closes a connection still counted as waiting, or (once its wait ended) only as held.
    void closeWaiting(const Waiting& waiting, bool stillWaiting);
    void closeEverything();
    int pollTimeoutMs();
    void pauseAccepting();
    void resumeAccepting();
    void logClosed(ThrottledCount& count, const QString& line);

    const QString m_serviceName;
    PortConnections& m_connections;
    const HandOver m_handOver;
    std::chrono::seconds m_requestTimeout{30};
    std::chrono::seconds m_refusedRequestTimeout{3};
    // Made with the room: a stop may come before run().
    const int m_poller;
    const int m_wakeUp;
    int m_listeningSocket = -1;
    std::atomic<bool> m_stopRequested{false};
    bool m_accepting = false;
    Clock::time_point m_acceptPausedUntil;
    // On the listener thread only.
    std::map<int, Waiting> m_waiting;
    std::vector<Waiting> m_deferred;
    std::mutex m_readingMutex;
    std::map<std::uint64_t, Reading> m_reading;
    std::uint64_t m_lastReadingId = 0;
    ThrottledCount m_closedAddressWaitingFull;
    ThrottledCount m_closedRoomFull;
    ThrottledCount m_closedToMakeRoom;
    ThrottledCount m_closedSilent;
    ThrottledCount m_acceptFailed;
};

}
