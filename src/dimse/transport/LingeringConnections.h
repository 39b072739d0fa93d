#pragma once

#include "dimse/transport/EpollSet.h"

#include "core/AdmissionRoom.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace Dicom {

// The connections of a port whose association has ended and that wait for their peer's close, at
// the cost of their socket alone: what the peer still sends is read and dropped (closed with unread
// bytes, the connection would be reset, and the peer might lose the answer it has yet to read),
// until the peer closes, the grace ends, or the room makes one give way. On the poller's thread.
class LingeringConnections {
public:
    using Clock = std::chrono::steady_clock;
    struct Lingering {
        int socket;
        // What AdmissionRoom::leave takes.
        std::uint64_t roomId;
        Clock::time_point deadline;
    };

    LingeringConnections(EpollSet& watched, AdmissionRoom& room) : m_watched(watched), m_room(room) { }
    ~LingeringConnections() { endAll(); }
    LingeringConnections(const LingeringConnections&) = delete;
    LingeringConnections& operator=(const LingeringConnections&) = delete;

    void hold(const Lingering& lingering);
    // The socket's events, when it is one of these; false when it is not.
    bool arrived(int socket, std::uint32_t events);
    void expire(Clock::time_point now);
    void endAll();
    bool empty() const { return m_lingering.empty(); }

private:
    // Left in the room first, so that the room never shuts a socket number closed here.
    void end(std::map<int, Lingering>::iterator lingering);

    EpollSet& m_watched;
    AdmissionRoom& m_room;
    // By socket.
    std::map<int, Lingering> m_lingering;
};

}
