#pragma once

#include <cstddef>
#include <memory>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class TestCertificates;

// The TLS contexts of a port under test and of its trusted peer, made of the test's certificates:
// the port's requires the peer's certificate and trusts it, as a TLS port's does.
class TlsTestContexts {
public:
    using Session = std::unique_ptr<SSL, void (*)(SSL*)>;

    explicit TlsTestContexts(const TestCertificates& certificates);
    ~TlsTestContexts();
    TlsTestContexts(const TlsTestContexts&) = delete;
    TlsTestContexts& operator=(const TlsTestContexts&) = delete;

    SSL_CTX* port() const { return m_port; }
    // The trusted peer's session on the connected socket, its handshake made (blocking, a few
    // seconds at most); none when it failed.
    Session handshake(int socket) const;
    // The trusted peer's session on the connected socket, its ClientHello sent and nothing more:
    // the socket is left non-blocking, the handshake waiting for the port's answer.
    Session hello(int socket) const;
    // Writes all the bytes on the session; false when it failed.
    static bool writeAll(SSL* session, const char* bytes, std::size_t size);

private:
    Session session(int socket) const;

    SSL_CTX* m_port;
    SSL_CTX* m_peer;
};
