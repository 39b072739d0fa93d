#include "dimse/RequestArrival.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Dicom {

namespace {

constexpr unsigned char associationRequest = 0x01;
constexpr unsigned char tlsHandshake = 0x16;
// A first message this long counts as whole once this much of it came: far more than a socket's
// receive buffer may hold back, and a peer that sent that much speaks.
constexpr std::size_t wholeEnough = 32 * 1024;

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

}  // namespace

RequestArrival RequestArrival::of(int socket)
{
    unsigned char head[6] = {};
    const ssize_t peeked = ::recv(socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return {0, false};
    if (peeked <= 0 || (head[0] != associationRequest && head[0] != tlsHandshake))
        return {};
    int buffered = 0;
    if (::ioctl(socket, FIONREAD, &buffered) != 0)
        return {};
    const std::size_t received = std::size_t(std::max(buffered, int(peeked)));
    const std::size_t length = lengthFrom(head, std::size_t(peeked));
    return {received, length != 0 && received >= std::min(length, wholeEnough)};
}

}
