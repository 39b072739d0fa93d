/*
 * Drives the server side of TLS for one connection on a non-blocking socket: each advance carries
 * the handshake on, then decrypts into the request buffer, and mayContinue judges a call that did
 * not succeed. The session reaches DCMTK through two thread-local variables: offer fills them, and
 * connectionFor, on the same thread, empties them and moves the SSL and the decrypted bytes into a
 * TlsConnection.
 */
#include "dimse/transport/TlsSession.h"

#include "dimse/transport/RequestArrival.h"
#include "dimse/TlsConnection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <optional>
#include <utility>

#include <fcntl.h>

namespace Dicom {

namespace {

// One offer per thread, so that threads handing over connections at the same time cannot take each
// other's session.
thread_local DcmNativeSocketType offeredSocket = -1;
thread_local std::shared_ptr<TlsSession> offeredSession;

bool setBlocking(DcmNativeSocketType socket, bool blocking)
{
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

std::string openSslError()
{
    const unsigned long error = ERR_get_error();
    if (error == 0)
        return "the connection ended";
    char text[256] = {};
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

}

std::unique_ptr<TlsSession> TlsSession::begin(SSL_CTX* context, DcmNativeSocketType socket,
                                              const RequestBuffers::Holder& holder)
{
    if (context == nullptr || !setBlocking(socket, false))
        return nullptr;
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr)
        return nullptr;
    // A waiting connection holds no buffers between its peer's flights.
    SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    if (SSL_set_fd(ssl, int(socket)) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_accept_state(ssl);
    return std::unique_ptr<TlsSession>(new TlsSession(ssl, socket, holder));
}

TlsSession::TlsSession(SSL* ssl, DcmNativeSocketType socket, const RequestBuffers::Holder& holder)
    : m_ssl(ssl), m_socket(socket), m_request(holder)
{
}

TlsSession::~TlsSession()
{
    // The socket is its holder's to close.
    if (m_ssl != nullptr)
        SSL_free(m_ssl);
}

TlsSession::Progress TlsSession::advance()
{
    if (!m_ended && !m_handshakeDone) {
        // SSL_get_error also looks at the thread's error queue, where an error left by another
        // session would make this one seem failed.
        ERR_clear_error();
        const int accepted = SSL_accept(m_ssl);
        m_handshakeDone = accepted == 1;
        if (!m_handshakeDone && !mayContinue(accepted) && m_failure.empty())
            m_failure = openSslError();
    }
    // Runs in the same call that completes the handshake, as the request's first records may have
    // come along with its last message.
    if (!m_ended && m_handshakeDone)
        readDecrypted();
    return {std::size_t(BIO_number_read(SSL_get_rbio(m_ssl))), m_ended};
}

// Up to the end of the request its head announces; what follows stays for DCMTK to read.
void TlsSession::readDecrypted()
{
    const RequestBuffer::Read decrypt
        = [this](char* into, std::size_t most) { return long(SSL_read(m_ssl, into, int(most))); };
    // Each round measures the request anew: with 300 bytes announced and 120 decrypted, the next
    // read asks for at most 180, so that nothing past the request is taken out of the SSL.
    for (;;) {
        const std::string& bytes = m_request.bytes();
        const RequestArrival request
            = RequestArrival::ofDecrypted(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (request.whole)
            return;
        // Until its head has come, what one read takes.
        const std::size_t most
            = request.announced > request.received ? request.announced - request.received : RequestBuffer::chunk;
        ERR_clear_error();
        const std::optional<long> read = m_request.readSome(most, decrypt);
        if (!read)
            return;
        if (*read <= 0) {
            // Called for what it sets: the session ends here unless OpenSSL only waits for the
            // socket. m_failure stays untouched, as it tells of handshakes alone.
            mayContinue(int(*read));
            return;
        }
    }
}

bool TlsSession::mayContinue(int result)
{
    const int error = SSL_get_error(m_ssl, result);
    m_wantsWrite = error == SSL_ERROR_WANT_WRITE;
    if (error == SSL_ERROR_WANT_READ || m_wantsWrite)
        return true;
    m_ended = true;
    return false;
}

void TlsSession::offer(DcmNativeSocketType socket, std::shared_ptr<TlsSession> session)
{
    offeredSocket = socket;
    offeredSession = std::move(session);
}

DcmTransportConnection* TlsSession::connectionFor(DcmNativeSocketType socket)
{
    if (offeredSession == nullptr || offeredSocket != socket)
        return nullptr;
    const std::shared_ptr<TlsSession> session = std::exchange(offeredSession, nullptr);
    offeredSocket = -1;
    setBlocking(socket, true);
    // An association keeps its buffers, as any TLS connection of DCMTK's does.
    SSL_clear_mode(session->m_ssl, SSL_MODE_RELEASE_BUFFERS);
    // Emptying m_ssl keeps the session's destructor from freeing what the connection now uses;
    // advance must not be called on the session after this.
    return new TlsConnection(socket, std::exchange(session->m_ssl, nullptr), session->m_request.take(), true);
}

}
