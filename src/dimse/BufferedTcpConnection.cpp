/*
 * Sits between DCMTK's upper layer and the socket, joining small reads and writes into fewer
 * system calls. read() refills a buffer and serves later calls from it, while write() holds back a
 * recognised data PDU head until the value arrives and sends both with one writev(). The two
 * directions meet in sendKeptHead(), which read(), waiting and closing call first so that bytes
 * leave in the order they were written. MessageGuard sees the traffic as DCMTK does, not as the
 * socket carries it.
 */
#include "dimse/BufferedTcpConnection.h"

#include "dimse/SocketOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/uio.h>

namespace Dicom {

namespace {

constexpr unsigned char dataPduType = 0x04;
// The PDU length counts the item's length field (4 bytes) and the item; the item length counts
// the context ID and the control header (2 bytes) and the value.
constexpr size_t itemLengthField = 4;
constexpr size_t itemHeader = 2;

size_t bigEndian32(const unsigned char* bytes)
{
    return (size_t(bytes[0]) << 24) | (size_t(bytes[1]) << 16) | (size_t(bytes[2]) << 8) | size_t(bytes[3]);
}

}  // namespace

BufferedTcpConnection::BufferedTcpConnection(DcmNativeSocketType openSocket, bool accepted, const std::string& taken)
    : DcmTCPConnection(openSocket), m_guard(openSocket), m_accepted(accepted)
{
    if (taken.empty())
        return;
    // The buffer grows when the bytes taken exceed readAheadSize, and is never smaller than that,
    // because read() refills it with up to readAheadSize bytes.
    m_readAhead = std::make_unique<char[]>(std::max(readAheadSize, taken.size()));
    std::memcpy(m_readAhead.get(), taken.data(), taken.size());
    m_readAheadEnd = taken.size();
    m_anythingRead = true;
}

BufferedTcpConnection::~BufferedTcpConnection()
{
    // Done here because the base destructor can no longer reach this class's overrides or its kept
    // head.
    sendKeptHead();
}

size_t BufferedTcpConnection::valueLengthAfterHead(const unsigned char* bytes, size_t length)
{
    if (length != headLength || bytes[0] != dataPduType)
        return 0;
    const size_t pduLength = bigEndian32(bytes + 2);
    const size_t itemLength = bigEndian32(bytes + 6);
    // For a value of 1000 bytes the item length is 1002 and the PDU length 1006, so the result is
    // 1000. An empty value, or a PDU with more than this one item, fails the test and is written
    // without delay.
    if (itemLength <= itemHeader || pduLength != itemLength + itemLengthField)
        return 0;
    return itemLength - itemHeader;
}

ssize_t BufferedTcpConnection::read(void* buf, size_t nbyte)
{
    if (!sendKeptHead())
        return -1;
    // Buffered bytes go first, whatever the size asked for, or a large read would overtake them.
    // The result may be shorter than nbyte.
    if (m_readAheadStart < m_readAheadEnd)
        return m_guard.pass(buf, takeReadAhead(buf, nbyte));
    // A large read (a large PDU's body) goes straight to the caller.
    if (nbyte >= readAheadSize)
        return m_guard.pass(buf, DcmTCPConnection::read(buf, nbyte));
    if (!m_readAhead)
        m_readAhead = std::make_unique<char[]>(readAheadSize);
    const ssize_t count = DcmTCPConnection::read(m_readAhead.get(), readAheadSize);
    if (count <= 0)
        return count;
    m_anythingRead = true;
    m_readAheadStart = 0;
    m_readAheadEnd = size_t(count);
    return m_guard.pass(buf, takeReadAhead(buf, nbyte));
}

ssize_t BufferedTcpConnection::takeReadAhead(void* buf, size_t nbyte)
{
    const size_t count = std::min(nbyte, m_readAheadEnd - m_readAheadStart);
    std::memcpy(buf, m_readAhead.get() + m_readAheadStart, count);
    m_readAheadStart += count;
    return ssize_t(count);
}

std::string BufferedTcpConnection::readAhead() const
{
    return m_readAheadStart < m_readAheadEnd
        ? std::string(m_readAhead.get() + m_readAheadStart, m_readAheadEnd - m_readAheadStart)
        : std::string();
}

ssize_t BufferedTcpConnection::write(void* buf, size_t nbyte)
{
    m_guard.sent(buf, nbyte);
    // Only a write of exactly the announced length counts as the value. Any other write sends the
    // head by itself first.
    if (m_headKept && nbyte == m_valueLength) {
        m_headKept = false;
        return writeAll(m_head, headLength, buf, nbyte) ? ssize_t(nbyte) : -1;
    }
    if (!sendKeptHead())
        return -1;
    m_valueLength = valueLengthAfterHead(static_cast<const unsigned char*>(buf), nbyte);
    if (m_valueLength == 0)
        return DcmTCPConnection::write(buf, nbyte);
    std::memcpy(m_head, buf, headLength);
    m_headKept = true;
    // Reports the head as written although it is still in memory; a failure to send it shows up in
    // a later call.
    return ssize_t(nbyte);
}

void BufferedTcpConnection::close()
{
    sendKeptHead();
    DcmTCPConnection::close();
}

void BufferedTcpConnection::closeTransportConnection()
{
    sendKeptHead();
    DcmTCPConnection::closeTransportConnection();
}

OFBool BufferedTcpConnection::networkDataAvailable(int timeout)
{
    // A failed send leaves it to the read to report the failure.
    if (!sendKeptHead() || m_readAheadStart < m_readAheadEnd)
        return OFTrue;
    // The shorter first wait ends for good once any byte was read or handed over at construction.
    return DcmTCPConnection::networkDataAvailable(m_accepted && !m_anythingRead ? firstWaitSeconds(timeout) : timeout);
}

int BufferedTcpConnection::firstWaitSeconds(int timeout)
{
    const int readTimeout = readTimeoutSeconds(getSocket());
    // A read time-out of 10 seconds cuts a wait of 30 to 10; one of 0 or less leaves the wait as
    // asked.
    return readTimeout > 0 && readTimeout < timeout ? readTimeout : timeout;
}

bool BufferedTcpConnection::sendKeptHead()
{
    if (!m_headKept)
        return true;
    // Cleared before sending, so a head whose send failed is not sent again.
    m_headKept = false;
    return writeAll(m_head, headLength, nullptr, 0);
}

bool BufferedTcpConnection::writeAll(const void* first, size_t firstLength, const void* second, size_t secondLength)
{
    iovec parts[2] = {{const_cast<void*>(first), firstLength}, {const_cast<void*>(second), secondLength}};
    iovec* next = parts;
    int count = secondLength > 0 ? 2 : 1;
    while (count > 0) {
        const ssize_t written = ::writev(getSocket(), next, count);
        // An interrupted call wrote nothing, so the same parts are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        size_t left = size_t(written);
        // Skips the parts that went out whole. With a head of 12 bytes, a value of 1000 and 500
        // written, the head is done and 488 are left, so the value resumes at offset 488 with 512
        // to go.
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

}
