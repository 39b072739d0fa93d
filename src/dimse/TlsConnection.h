#pragma once

#include "dimse/MessageGuard.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmtls/tlstrans.h"

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace Dicom {

// DCMTK's TLS connection, as every TLS layer of ours makes it. An acceptor's comes with its
// handshake done already (by the port's handshake workers, or the task that accepted it), and with
// its association request decrypted meanwhile: DCMTK reads those bytes first. What the peer sends
// passes the connection's message guard, as on a plain connection.
class TlsConnection : public DcmTLSConnection {
public:
    // Takes the TLS state.
    TlsConnection(DcmNativeSocketType openSocket, SSL* ssl, std::string readAhead = {}, bool handshaken = false);
    // A new connection of the context on the socket, its handshake to come; none when OpenSSL
    // cannot make one.
    static TlsConnection* of(SSL_CTX* context, DcmNativeSocketType openSocket);

    OFCondition serverSideHandshake() override;
    ssize_t read(void* buf, size_t nbyte) override;
    ssize_t write(void* buf, size_t nbyte) override;
    OFBool networkDataAvailable(int timeout) override;
    const MessageGuard& guard() const { return m_guard; }

private:
    ssize_t readDecrypted(void* buf, size_t nbyte);

    const bool m_handshaken;
    MessageGuard m_guard;
    std::string m_readAhead;
    std::size_t m_readAheadStart = 0;
};

}
