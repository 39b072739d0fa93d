#pragma once

#include "dimse/transport/RequestBuffer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace Dicom {

// The TLS side of a connection that waits on a TLS port for its association request: its
// handshake, then the request decrypted (up to its end, as its head announces it), driven without blocking as the
// peer's bytes come, so that waiting costs the connection its socket and this state alone. Once the request has come,
// the connection goes to a task with the session (offer), and DCMTK's connection takes it over (connectionFor).
class TlsSession {
public:
    // What the peer did so far.
    struct Progress {
        // Bytes read from the socket in all (the handshake's and the request's records).
        std::size_t received = 0;
        // The peer closed, reset, or failed its handshake: nothing more will come.
        bool ended = false;
    };

    // A session on the socket, which it makes non-blocking, its request's bytes the holder's;
    // nothing when OpenSSL cannot make one.
    static std::unique_ptr<TlsSession> begin(SSL_CTX* context, DcmNativeSocketType socket,
                                             const RequestBuffers::Holder& holder = {});
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Takes in what the socket holds: handshake messages, then the request's bytes.
    Progress advance();
    bool handshakeDone() const { return m_handshakeDone; }
    // The request's bytes decrypted so far.
    const std::string& decrypted() const { return m_request.bytes(); }
    // The request buffers had no room for more of it (RequestBuffers).
    bool starved() const { return m_request.starved(); }
    // The handshake waits to send its flight, not for the peer's bytes.
    bool wantsWrite() const { return m_wantsWrite; }
    // Why the handshake failed; empty while it has not.
    const std::string& failure() const { return m_failure; }

    // Hands the session with its connection's socket to DCMTK's TLS layer on this thread: the
    // layer's next connection of that socket takes it. An offer of no session withdraws the last one.
    static void offer(DcmNativeSocketType socket, std::shared_ptr<TlsSession> session);
    // The connection the offer of this socket makes (blocking again, as DCMTK reads it), or none
    // when there is no such offer.
    static DcmTransportConnection* connectionFor(DcmNativeSocketType socket);

private:
    TlsSession(SSL* ssl, DcmNativeSocketType socket, const RequestBuffers::Holder& holder);
    // After SSL_accept or SSL_read returned `result`: whether more may come.
    bool mayContinue(int result);
    void readDecrypted();

    SSL* m_ssl;
    const DcmNativeSocketType m_socket;
    bool m_handshakeDone = false;
    bool m_ended = false;
    bool m_wantsWrite = false;
    RequestBuffer m_request;
    std::string m_failure;
};

}
