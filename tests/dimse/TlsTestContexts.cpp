/*
 * Builds one server and one client OpenSSL context from the test certificates and opens client
 * sessions on connected sockets. The constructor loads both contexts and makes the server one
 * demand a client certificate. From the client context, handshake() drives a session to its end,
 * while hello() stops it after the first flight. Sessions come back as owning pointers, null on
 * failure.
 */
#include "TlsTestContexts.h"

#include "TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

SSL_CTX* contextOf(const SSL_METHOD* method, const QString& key, const QString& certificate)
{
    SSL_CTX* context = SSL_CTX_new(method);
    SSL_CTX_use_certificate_file(context, certificate.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    // With the certificate already loaded, OpenSSL also checks that the key belongs to it.
    SSL_CTX_use_PrivateKey_file(context, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    return context;
}

// Sends all the bytes on a socket that may be non-blocking, waiting for room as it must.
bool sentWhole(int socket, const char* bytes, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; a SIGPIPE would end the whole test
        // process.
        const ssize_t count = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += std::size_t(count);
            continue;
        }
        pollfd writable{socket, POLLOUT, 0};
        if (count == 0 || (errno != EAGAIN && errno != EINTR) || ::poll(&writable, 1, 10000) < 0)
            return false;
    }
    return true;
}

}

TlsTestContexts::TlsTestContexts(const TestCertificates& certificates)
    : m_port(contextOf(TLS_server_method(), certificates.serverKey(), certificates.serverCertificate())),
      m_peer(contextOf(TLS_client_method(), certificates.clientKey(), certificates.clientCertificate()))
{
    SSL_CTX_load_verify_locations(m_port, certificates.clientCertificate().toLocal8Bit().constData(), nullptr);
    // SSL_VERIFY_PEER alone would let a client without a certificate through; the second flag
    // fails its handshake.
    SSL_CTX_set_verify(m_port, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
}

TlsTestContexts::~TlsTestContexts()
{
    SSL_CTX_free(m_port);
    SSL_CTX_free(m_peer);
}

TlsTestContexts::Session TlsTestContexts::session(int socket) const
{
    Session session(SSL_new(m_peer), &SSL_free);
    if (session && SSL_set_fd(session.get(), socket) != 1)
        session.reset();
    return session;
}

TlsTestContexts::Session TlsTestContexts::handshake(int socket) const
{
    // The limit holds for each receive, not for the handshake as a whole, and stays on the socket
    // afterwards.
    const timeval wait{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    Session made = session(socket);
    if (made && SSL_connect(made.get()) != 1)
        made.reset();
    return made;
}

// The ClientHello is made into memory and then sent: read from the socket, the port's answer could
// come before the first read (on a busy machine) and carry the handshake on.
TlsTestContexts::Session TlsTestContexts::hello(int socket) const
{
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    Session sent(SSL_new(m_peer), &SSL_free);
    if (!sent)
        return sent;
    BIO* const written = BIO_new(BIO_s_mem());
    SSL_set_bio(sent.get(), BIO_new(BIO_s_mem()), written);
    const int connected = SSL_connect(sent.get());
    // The memory BIO to read from is empty, so a good start ends in WANT_READ with the ClientHello
    // waiting in `written`.
    if (connected > 0 || SSL_get_error(sent.get(), connected) != SSL_ERROR_WANT_READ) {
        sent.reset();
        return sent;
    }
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(written, &bytes);
    // The send comes first: SSL_set_fd replaces the memory BIOs and frees the one that `bytes`
    // points into.
    if (size <= 0 || !sentWhole(socket, bytes, std::size_t(size)) || SSL_set_fd(sent.get(), socket) != 1)
        sent.reset();
    return sent;
}

bool TlsTestContexts::writeAll(SSL* session, const char* bytes, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        // Pieces of at most 1 MiB keep the size within the int that SSL_write takes.
        const int count = SSL_write(session, bytes + written, int(std::min<std::size_t>(size - written, 1 << 20)));
        if (count <= 0)
            return false;
        written += std::size_t(count);
    }
    return true;
}
