#include "dimse/TlsConnection.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Dicom {

TlsConnection::TlsConnection(DcmNativeSocketType openSocket, SSL* ssl, std::string readAhead, bool handshaken)
    : DcmTLSConnection(openSocket, ssl),
      m_handshaken(handshaken),
      m_guard(openSocket),
      m_readAhead(std::move(readAhead))
{
}

TlsConnection* TlsConnection::of(SSL_CTX* context, DcmNativeSocketType openSocket)
{
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr)
        return nullptr;
    if (SSL_set_fd(ssl, int(openSocket)) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    return new TlsConnection(openSocket, ssl);
}

OFCondition TlsConnection::serverSideHandshake()
{
    return m_handshaken ? EC_Normal : DcmTLSConnection::serverSideHandshake();
}

ssize_t TlsConnection::read(void* buf, size_t nbyte)
{
    return m_guard.pass(buf, readDecrypted(buf, nbyte));
}

ssize_t TlsConnection::write(void* buf, size_t nbyte)
{
    m_guard.sent(buf, nbyte);
    return DcmTLSConnection::write(buf, nbyte);
}

ssize_t TlsConnection::readDecrypted(void* buf, size_t nbyte)
{
    const std::size_t left = m_readAhead.size() - m_readAheadStart;
    if (left == 0)
        return DcmTLSConnection::read(buf, nbyte);
    const std::size_t taken = std::min(left, nbyte);
    std::memcpy(buf, m_readAhead.data() + m_readAheadStart, taken);
    m_readAheadStart += taken;
    if (m_readAheadStart == m_readAhead.size()) {
        m_readAhead = std::string();
        m_readAheadStart = 0;
    }
    return ssize_t(taken);
}

OFBool TlsConnection::networkDataAvailable(int timeout)
{
    return m_readAheadStart < m_readAhead.size() || DcmTLSConnection::networkDataAvailable(timeout);
}

}
