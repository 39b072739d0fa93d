#pragma once

#include "dimse/NoDelayTransportLayer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

namespace Dicom {

// Owns one DCMTK network (the listening socket of an acceptor) and drops it once. Its
// connections are made with Nagle's algorithm off, and an acceptor's listening socket queues as
// many connections not yet accepted as the system allows. An acceptor is made while no connection
// is handed over to DCMTK (see SocketHandOver), which would keep it from listening.
class DicomNetwork {
public:
    DicomNetwork() = default;
    ~DicomNetwork();
    DicomNetwork(DicomNetwork&& other) noexcept;
    DicomNetwork& operator=(DicomNetwork&& other) noexcept;
    DicomNetwork(const DicomNetwork&) = delete;
    DicomNetwork& operator=(const DicomNetwork&) = delete;

    // The hook is called for every connection the network makes (see ConnectionHook).
    OFCondition initialize(T_ASC_NetworkRole role, int port, int timeoutSeconds, ConnectionHook hook = {});
    // Drops the network now and reports how that went; a second call does nothing.
    OFCondition drop();

    T_ASC_Network* get() const { return m_network; }
    // An acceptor's listening socket.
    static DcmNativeSocketType listeningSocket(T_ASC_Network* network);

private:
    T_ASC_Network* m_network = nullptr;
};

}
