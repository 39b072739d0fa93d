/*
 * Joins the two writes of a data PDU into one gathered write. A write that looks like a PDU head
 * is copied and reported as done, and the next write, if it has exactly the announced value
 * length, takes the head along. Every other operation overridden here first flushes a kept head,
 * so the byte order on the wire stays that of the calls.
 */
#include "dimse/DataPduTcpConnection.h"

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

DataPduTcpConnection::~DataPduTcpConnection()
{
    // The base destructor runs after this body and can no longer reach the overrides of this
    // class, so a kept head has to leave here.
    sendKeptHead();
}

size_t DataPduTcpConnection::valueLengthAfterHead(const unsigned char* bytes, size_t length)
{
    if (length != headLength || bytes[0] != dataPduType)
        return 0;
    const size_t pduLength = bigEndian32(bytes + 2);
    const size_t itemLength = bigEndian32(bytes + 6);
    // Both lengths must agree, which rules out a PDU with more than one item. For a value of 100
    // bytes the item length is 102 and the PDU length 106, and the result is 100. An item without
    // a value gives 0, so its head is written at once.
    if (itemLength <= itemHeader || pduLength != itemLength + itemLengthField)
        return 0;
    return itemLength - itemHeader;
}

ssize_t DataPduTcpConnection::read(void* buf, size_t nbyte)
{
    if (!sendKeptHead())
        return -1;
    return DcmTCPConnection::read(buf, nbyte);
}

ssize_t DataPduTcpConnection::write(void* buf, size_t nbyte)
{
    if (m_headKept && nbyte == m_valueLength) {
        m_headKept = false;
        // Only the value's bytes are reported, since the head was already counted by the write
        // that kept it.
        return writeAll(m_head, headLength, buf, nbyte) ? ssize_t(nbyte) : -1;
    }
    if (!sendKeptHead())
        return -1;
    m_valueLength = valueLengthAfterHead(static_cast<const unsigned char*>(buf), nbyte);
    if (m_valueLength == 0)
        return DcmTCPConnection::write(buf, nbyte);
    std::memcpy(m_head, buf, headLength);
    m_headKept = true;
    // Nothing has been sent yet; a connection failure shows up in the call that sends the head.
    return ssize_t(nbyte);
}

void DataPduTcpConnection::close()
{
    sendKeptHead();
    DcmTCPConnection::close();
}

void DataPduTcpConnection::closeTransportConnection()
{
    sendKeptHead();
    DcmTCPConnection::closeTransportConnection();
}

OFBool DataPduTcpConnection::networkDataAvailable(int timeout)
{
    // A failed send leaves it to the read to report the failure.
    if (!sendKeptHead())
        return OFTrue;
    return DcmTCPConnection::networkDataAvailable(timeout);
}

bool DataPduTcpConnection::sendKeptHead()
{
    if (!m_headKept)
        return true;
    // Cleared before sending, so a head whose send failed is not sent a second time by a later
    // call or the destructor.
    m_headKept = false;
    return writeAll(m_head, headLength, nullptr, 0);
}

bool DataPduTcpConnection::writeAll(const void* first, size_t firstLength, const void* second, size_t secondLength)
{
    iovec parts[2] = {{const_cast<void*>(first), firstLength}, {const_cast<void*>(second), secondLength}};
    iovec* next = parts;
    int count = secondLength > 0 ? 2 : 1;
    while (count > 0) {
        const ssize_t written = ::writev(getSocket(), next, count);
        // A signal that interrupts the call before any byte was written is no failure; the same
        // parts are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        size_t left = size_t(written);
        // Skips the parts that went out whole, then moves into the one cut short. With a head of
        // 12 and a value of 100 bytes, a write of 50 uses up the head and leaves 38, so the value
        // resumes at byte 38 with 62 to go.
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
