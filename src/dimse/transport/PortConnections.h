#pragma once

#include <map>
#include <mutex>
#include <string>

namespace Dicom {

// The connections of one DICOM port. Each counts against its peer address from its accept to its
// end, and an address may hold only its share. Until its first bytes come (its association request,
// or the start of its TLS handshake) a connection waits, and an address may have only its share of
// the port's waiting connections too; how many may wait in all, and who gives way near the
// process's open-file limit, the process's admission room decides (AdmissionRoom). A place among the
// port's associations is taken once the request has come, so connections that never send one take
// none. Thread-safe.
class PortConnections {
public:
    // What becomes of a connection just accepted.
    enum class Admission {
        // Waits for its request, which is served if the port then has a place.
        Admitted,
        // Its address holds its share: its request is answered with a rejection.
        AddressFull,
        // Closed at once, not counted: its address has its share waiting already.
        AddressWaitingFull,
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

    // Counts a connection just accepted from the address, as waiting for its first bytes, unless it
    // is to be closed at once.
    Admission admit(const std::string& address);
    // The connection's first bytes came, or it ended while waiting.
    void endWaiting(const std::string& address);
    // A place for an association whose request has come; false when the port serves its limit.
    bool takePlace();
    // The connection has ended; `placeTaken` says whether takePlace gave it a place.
    void release(const std::string& address, bool placeTaken);

private:
    struct AddressCounts {
        int held = 0;
        int waiting = 0;
    };

    void forgetIfUnused(std::map<std::string, AddressCounts>::iterator counted);

    int m_maxConnections = 1;
    int m_maxPerAddress = 1;
    std::mutex m_mutex;
    std::map<std::string, AddressCounts> m_perAddress;
    int m_places = 0;
};

}
