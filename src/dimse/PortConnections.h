#pragma once

#include "dimse/SocketDuplicate.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Dicom {

// The connections of one DICOM port. Each counts against its peer address from its accept to its
// end, and an address may hold only its share. Until its association request has come (its TLS
// handshake included) a connection waits in the port's waiting room, where an address may have only
// its share and the port as many as it serves associations; a place among those associations is
// taken once the request has come, so connections that never send one take none.
//
// When the waiting room is full, the connection that has waited longest from the address with most
// of it gives way to a newcomer from an address with at least two fewer there: peers that connect and
// say nothing, from however many addresses, can neither keep another address out nor, as they
// come back, push each other out without end. A connection that gave way has its reading shut down,
// so its wait ends at once. Thread-safe.
class PortConnections {
public:
    // What becomes of a connection just accepted.
    enum class Admission {
        // Waits for its request, which is served if the port then has a place.
        Admitted,
        // Its address holds its share: its request is answered with a rejection.
        AddressFull,
        // Closed at once, not counted: its address has its share waiting already, or the waiting
        // room is full and no address has enough more of it to make room.
        AddressWaitingFull,
        WaitingRoomFull,
    };
    // A connection that gave way to the newcomer.
    struct GaveWay {
        std::string address;
        std::chrono::milliseconds waited;
    };
    struct Accepted {
        Admission admission;
        // What endWaiting takes; 0 for a connection closed at once.
        std::uint64_t id = 0;
        std::optional<GaveWay> gaveWay;
    };

    PortConnections() = default;
    PortConnections(const PortConnections&) = delete;
    PortConnections& operator=(const PortConnections&) = delete;

    // Associations the port serves at once, and connections it lets wait for their request.
    void setMaxConnections(int count);
    void setMaxConnectionsPerAddress(int count) { m_maxPerAddress = count; }
    int maxConnections() const { return m_maxConnections; }
    // At most half the port's connections, so that one address always leaves room for others.
    int addressShare() const;

    // Counts a connection just accepted on the socket from the address, as waiting for its
    // request, unless it is to be closed at once.
    Accepted admit(const std::string& address, int socket);
    // The connection's request came, or it never will. False when it gave way meanwhile (a request
    // that came all the same is refused).
    bool endWaiting(const std::string& address, std::uint64_t id);
    // A place for an association whose request has come; false when the port serves its limit.
    bool takePlace();
    // The connection has ended; `placeTaken` says whether takePlace gave it a place.
    void release(const std::string& address, bool placeTaken);

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        std::uint64_t id;
        // Makes it give way; not valid when the socket could not be duplicated.
        SocketDuplicate watched;
        Clock::time_point since;
    };
    struct AddressCounts {
        int held = 0;
        std::deque<Waiting> waiting;
    };

    std::optional<GaveWay> makeRoomFor(const AddressCounts& newcomer);

    int m_maxConnections = 1;
    int m_maxPerAddress = 1;
    std::mutex m_mutex;
    std::map<std::string, AddressCounts> m_perAddress;
    int m_waiting = 0;
    int m_places = 0;
    std::uint64_t m_lastId = 0;
};

}
