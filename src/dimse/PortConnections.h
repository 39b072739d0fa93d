#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Dicom {

// The connections of one DICOM port. Each counts against its peer address from its accept to its
// end, and an address may hold only its share. Until its first bytes come (its association request,
// or the start of its TLS handshake) a connection waits in the port's waiting room, where an address
// may have only its share; the room as a whole is as large as the process's descriptors allow. A
// place among the port's associations is taken once the request has come, so connections that
// never send one take none.
//
// When the room is full (the process nears its open-file limit), the connection that has waited
// longest from the address with most of it gives way to a newcomer whose address has fewer there:
// peers that connect and say nothing, from few addresses or many, can neither keep another address
// out nor push out an address that holds no more than theirs. A connection whose first bytes came
// never gives way. Thread-safe.
class PortConnections {
public:
    // What becomes of a connection just accepted.
    enum class Admission {
        // Waits for its request, which is served if the port then has a place.
        Admitted,
        // Its address holds its share: its request is answered with a rejection.
        AddressFull,
        // Closed at once, not counted: its address has its share waiting already, or the room is
        // full and no connection gives way to it.
        AddressWaitingFull,
        RoomFull,
    };
    // A connection that gave way to the newcomer: its socket is to be closed.
    struct GaveWay {
        std::string address;
        int socket;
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

    // Associations the port serves at once.
    void setMaxConnections(int count);
    void setMaxConnectionsPerAddress(int count) { m_maxPerAddress = count; }
    int maxConnections() const { return m_maxConnections; }
    // At most half the port's connections, so that one address always leaves room for others.
    int addressShare() const;

    // Counts a connection just accepted on the socket from the address, as waiting for its first
    // bytes, unless it is to be closed at once. With `roomFull`, the newcomer is let in only in the
    // place of one that gives way.
    Accepted admit(const std::string& address, int socket, bool roomFull);
    // The connection's first bytes came, or it ended. False when it gave way meanwhile.
    bool endWaiting(const std::string& address, std::uint64_t id);
    // A place for an association whose request has come; false when the port serves its limit.
    bool takePlace();
    // The connection has ended; `placeTaken` says whether takePlace gave it a place.
    void release(const std::string& address, bool placeTaken);

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        std::uint64_t id;
        int socket;
        Clock::time_point since;
    };
    struct AddressCounts {
        int held = 0;
        std::deque<Waiting> waiting;
    };
    using Addresses = std::map<std::string, AddressCounts>;

    std::optional<GaveWay> makeRoomFor(const AddressCounts& newcomer);

    int m_maxConnections = 1;
    int m_maxPerAddress = 1;
    std::mutex m_mutex;
    Addresses m_perAddress;
    int m_places = 0;
    std::uint64_t m_lastId = 0;
};

}
