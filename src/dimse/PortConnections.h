#pragma once

#include <map>
#include <mutex>
#include <string>

namespace Dicom {

// The connections of one DICOM port, each counted from its accept to its end: those the port
// admits, at most its limit, and those of each peer address, refused ones included, of which an
// address may hold only a share. An address may also have only its share waiting for their
// association request at once, so that peers which connect and say nothing, however many
// connections they open, hold a bounded number of the port's tasks. Thread-safe.
class PortConnections {
public:
    // What becomes of a connection just accepted.
    enum class Admission {
        Admitted,
        // Refused for its address's share or the port's limit: its request is answered with a
        // rejection.
        AddressFull,
        PortFull,
        // Its address has its share waiting for their request already: closed at once, not counted.
        AddressWaitingFull,
    };

    void setMaxConnections(int count);
    void setMaxConnectionsPerAddress(int count) { m_maxPerAddress = count; }
    int maxConnections() const { return m_maxConnections; }
    // At most half the port's connections, so that one address always leaves room for others.
    int addressShare() const;

    // Counts a connection just accepted from the address, as waiting for its request, unless it
    // is to be closed at once.
    Admission admit(const std::string& address);
    // The connection's request came, or it never will.
    void endWaiting(const std::string& address);
    // The connection has ended; its admission is the one admit gave it.
    void release(const std::string& address, Admission admission);

private:
    struct AddressCounts {
        int held = 0;
        int waiting = 0;
    };

    int m_maxConnections = 1;
    int m_maxPerAddress = 1;
    std::mutex m_mutex;
    std::map<std::string, AddressCounts> m_perAddress;
    int m_admitted = 0;
};

}
