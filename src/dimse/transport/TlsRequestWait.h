#pragma once

#include "dimse/transport/HandshakeWorkers.h"
#include "dimse/transport/RequestArrival.h"
#include "dimse/transport/WaitingConnection.h"

#include "core/AdmissionRoom.h"

#include <functional>
#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

namespace Dicom {

// The TLS side of a TLS port's waiting connections: its context, the handshake workers (a few
// threads, no more than the cores) that do the computing of their handshakes, and what each peer
// has sent so far.
class TlsRequestWait {
public:
    // Threads that do a TLS port's handshakes at once, at most.
    static constexpr unsigned maxHandshakeWorkers = 4;

    // The context outlives the wait.
    explicit TlsRequestWait(SSL_CTX* context);
    TlsRequestWait(const TlsRequestWait&) = delete;
    TlsRequestWait& operator=(const TlsRequestWait&) = delete;

    // The first handshake record as it comes, then, once the handshake is done, the decrypted
    // request (its bytes counted as the socket's, for the room's pace; its room the holder's in the
    // request buffers). `ended`: the session can go no further. On one thread at a time for each
    // connection.
    RequestArrival arrival(WaitingConnection& waiting, bool& ended, AdmissionRoom& room) const;
    // Runs the job on a handshake worker; nothing once the workers ended.
    void onWorker(std::function<void()> job);
    // Runs what is queued, then ends the workers.
    void endWorkers() { m_workers.reset(); }

private:
    SSL_CTX* const m_context;
    std::unique_ptr<HandshakeWorkers> m_workers;
};

}
