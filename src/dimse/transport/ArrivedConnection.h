#pragma once

#include "dimse/transport/PortConnections.h"
#include "dimse/transport/RequestBuffer.h"
#include "dimse/transport/TlsSession.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Dicom {

// A connection whose association request came whole, for a task to read it from.
struct ArrivedConnection {
    int socket = -1;
    std::string address;
    PortConnections::Admission admission = PortConnections::Admission::Admitted;
    // What PortPoller::requestRead takes.
    std::uint64_t id = 0;
    // On a TLS port: its session, the handshake done and the request decrypted.
    std::shared_ptr<TlsSession> tls;
    // On a plain port: the bytes of a long request taken off the socket, to be read first.
    std::shared_ptr<RequestBuffer> taken;
};

}
