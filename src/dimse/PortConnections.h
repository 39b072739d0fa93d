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
// end, and an address may hold only its share. Until its association request has come (its TLS
// handshake included) a connection waits in the port's waiting room, where an address may have only
// its share and the port as many as it serves associations; a place among those associations is
// taken once the request has come, so connections that never send one take none.
//
// When the waiting room is full (or the process nears its open-file limit), the connection that has
// waited longest from the address with most of it gives way to a newcomer from an address with at
// least two fewer there; when no address has that many more, the connection that has waited longest
// of all gives way, if it has waited a second at least. So peers that connect and say nothing, from
// few addresses or many, can neither keep another address out nor, as they come back, push each
// other out faster than once a second each. A connection that gave way has its reading shut down,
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
        // room is full (or the process short of descriptors) and no connection could give way.
        AddressWaitingFull,
        WaitingRoomFull,
        DescriptorsShort,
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

    // How long a connection waits before it gives way to a newcomer whatever the addresses.
    static constexpr std::chrono::seconds longWait{1};

    // Counts a connection just accepted on the socket from the address, as waiting for its
    // request, unless it is to be closed at once. With `descriptorsShort`, the newcomer is let in
    // only in the place of one that gives way, as into a full waiting room.
    Accepted admit(const std::string& address, int socket, bool descriptorsShort = false);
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
        // Only the number: a duplicate is made when the connection gives way, so that a waiting
        // connection holds no descriptor beyond its own.
        int socket;
        // Tells whether the number still stands for the connection's socket; 0 when unknown, and
        // then it cannot be made to give way.
        unsigned long identity;
        Clock::time_point since;
    };
    struct AddressCounts {
        int held = 0;
        std::deque<Waiting> waiting;
    };
    using Addresses = std::map<std::string, AddressCounts>;

    std::optional<GaveWay> makeRoomFor(const AddressCounts& newcomer);
    // The address whose longest waiting connection comes first by `before`, among those that can
    // give way.
    template <typename Before>
    Addresses::iterator first(Before before);
    std::optional<GaveWay> giveWay(Addresses::iterator counted);

    int m_maxConnections = 1;
    int m_maxPerAddress = 1;
    std::mutex m_mutex;
    Addresses m_perAddress;
    int m_waiting = 0;
    int m_places = 0;
    std::uint64_t m_lastId = 0;
};

}
