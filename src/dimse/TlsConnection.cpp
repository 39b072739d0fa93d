#include "dimse/TlsConnection.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Dicom {

TlsConnection::TlsConnection(DcmNativeSocketType openSocket, SSL* handshaken, std::string readAhead)
    : DcmTLSConnection(openSocket, handshaken), m_readAhead(std::move(readAhead))
{
}

OFCondition TlsConnection::serverSideHandshake()
{
    return EC_Normal;
}

ssize_t TlsConnection::read(void* buf, size_t nbyte)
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
