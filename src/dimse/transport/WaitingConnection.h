#pragma once

#include "dimse/transport/ArrivedConnection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Dicom {

// A connection that waits on a port for its association request (PortPoller).
struct WaitingConnection {
    ArrivedConnection connection;
    // What AdmissionRoom::leave takes.
    std::uint64_t waitingId;
    std::chrono::steady_clock::time_point deadline;
    // Bytes of its first message come so far, while it is incomplete.
    std::size_t received = 0;

    // Whose bytes its request's buffers hold.
    RequestBuffers::Holder holder(AdmissionRoom& room) const { return {connection.address, &room, waitingId}; }
};

}
