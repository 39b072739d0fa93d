#pragma once

#include "dimse/transport/WaitingConnection.h"

#include <chrono>
#include <map>
#include <vector>

namespace Dicom {

// The connections of a port that wait for their association request, as the poller holds them on
// its thread: one record each, in one of the states below, moved between them by the poller's
// events. A connection leaves (take, takeDeferred, takeExpired, takeAll) when its wait ends, when
// a handshake worker advances it (it comes back by watch), or when it is closed.
//
//   accepted, or given back by a task or a worker --watch--> Watched
//   Watched --starve (no room in the request buffers)--> Starved --wake (room given back)--> Watched
//   request whole, no descriptors to hand it over --defer--> Deferred --takeDeferred--> handed over
//   Watched or Starved past its deadline --takeExpired--> closed
class WaitingConnections {
public:
    enum class State {
        // Watched for its peer's next bytes (edge-triggered once its request began).
        Watched,
        // Its request found no room in the request buffers: watched only for its end until room
        // is given back (the bytes it waits to read would wake the poller again and again).
        Starved,
        // Its request came whole: unwatched, it waits for descriptors to be handed over.
        Deferred,
    };

    bool empty() const { return m_watched.empty(); }
    bool anyDeferred() const { return !m_deferred.empty(); }

    // The connection watched or starved on the socket, if any.
    WaitingConnection* find(int socket);
    void watch(const WaitingConnection& waiting);
    void starve(int socket);
    // A starved connection is watched again; nothing when the socket holds none (its number may be
    // another connection's by now).
    WaitingConnection* wake(int socket);
    // Takes the connection watched or starved on the socket out of the records.
    WaitingConnection take(int socket);
    void defer(const WaitingConnection& waiting);
    // The deferred connections, in the order they were deferred.
    std::vector<WaitingConnection> takeDeferred();
    // The watched and starved connections whose deadline has come, by socket.
    std::vector<WaitingConnection> takeExpired(std::chrono::steady_clock::time_point now);
    // Every watched and starved connection, by socket (the deferred ones stay).
    std::vector<WaitingConnection> takeAll();

private:
    struct Record {
        WaitingConnection waiting;
        State state;
    };

    std::map<int, Record> m_watched;
    std::vector<WaitingConnection> m_deferred;
};

}
