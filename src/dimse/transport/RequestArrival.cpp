#include "dimse/transport/RequestArrival.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dul.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Dicom {

namespace {

constexpr auto associationRequest = static_cast<unsigned char>(RequestArrival::Expected::AssociationRequest);
// An association request's fixed fields (protocol version, called and calling titles, reserved).
constexpr std::size_t associationFixedFields = 68;
// The largest TLS record: 2^14 bytes of plain text and what protection adds.
constexpr std::size_t largestTlsRecord = 16384 + 2048;

// Whether a head announcing a message of `length` bytes in all is one the reader refuses.
bool refusedLength(unsigned char type, std::size_t length)
{
    if (type == associationRequest)
        return length < 6 + associationFixedFields || length > 6 + dcmAssociatePDUSizeLimit.get();
    return length == 5 || length > 5 + largestTlsRecord;
}

// The first message's length from its head, 0 while the head is incomplete.
std::size_t lengthFrom(const unsigned char* head, std::size_t peeked)
{
    if (head[0] == associationRequest) {
        if (peeked < 6)
            return 0;
        return 6
            + ((std::size_t(head[2]) << 24) | (std::size_t(head[3]) << 16) | (std::size_t(head[4]) << 8) | head[5]);
    }
    if (peeked < 5)
        return 0;
    return 5 + ((std::size_t(head[3]) << 8) | head[4]);
}

// Of a first message whose head (`peeked` bytes of it) came, `received` bytes in all.
RequestArrival fromHead(const unsigned char* head, std::size_t peeked, std::size_t received)
{
    const std::size_t length = lengthFrom(head, peeked);
    if (length != 0 && refusedLength(head[0], length))
        return {received, true, true, length};
    return {received, length != 0 && received >= length, false, length};
}

}  // namespace

RequestArrival RequestArrival::ofDecrypted(const unsigned char* bytes, std::size_t size)
{
    if (size == 0)
        return {0, false};
    if (bytes[0] != associationRequest)
        return {size};
    return fromHead(bytes, std::min<std::size_t>(size, 6), size);
}

RequestArrival RequestArrival::of(int socket, Expected expected, const std::string& taken)
{
    unsigned char head[6] = {};
    const std::size_t known = std::min(taken.size(), sizeof head);
    std::copy_n(taken.data(), known, head);
    const ssize_t peeked
        = known < sizeof head ? ::recv(socket, head + known, sizeof head - known, MSG_PEEK | MSG_DONTWAIT) : 0;
    if (known == 0 && peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return {0, false};
    if (known == 0 && peeked <= 0)
        return {};
    const std::size_t headBytes = known + std::size_t(std::max<ssize_t>(peeked, 0));
    if (head[0] != static_cast<unsigned char>(expected))
        return {headBytes, true, false, 0, true};
    int buffered = 0;
    if (::ioctl(socket, FIONREAD, &buffered) != 0)
        return {};
    const std::size_t unread = std::max(std::size_t(std::max(buffered, 0)), headBytes - known);
    return fromHead(head, headBytes, taken.size() + unread);
}

}
