/*
 * Opens listening TCP sockets through the POSIX calls and waits for a port that is still in use.
 * open() repeats single attempts until one succeeds, fails for another reason or runs out of time;
 * isFree() is the same attempt with the socket closed afterwards. The reason for a failure travels
 * in errno from the attempt to open(), which turns it into text.
 */
#include "http/ListeningSocket.h"

#include <QDeadlineTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Http {

namespace {

constexpr int listeningSocketRetryStepMs = 250;

// One attempt: the descriptor, or -1 with errno kept.
int listeningSocketBindAndListen(const QHostAddress& address, quint16 port)
{
    // QHostAddress::Any is not IPv4Protocol, so it takes the IPv6 branch and serves both families
    // through one dual-stack socket.
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // toIPv4Address() returns host byte order, so it needs htonl; the IPv6 bytes below are
        // already in network order.
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof(bytes.c));
        length = sizeof(sockaddr_in6);
    }
    const int descriptor = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    const int on = 1;
    const int dualStack = 0;
    // Both options must be set before bind to affect it. The && chain stops at the first call that
    // fails, so errno belongs to that call.
    const bool bound = ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0
        && (v4 || address != QHostAddress::Any
            || ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof(dualStack)) == 0)
        && ::bind(descriptor, reinterpret_cast<sockaddr*>(&storage), length) == 0
        && ::listen(descriptor, SOMAXCONN) == 0;
    if (bound)
        return descriptor;
    // close() may overwrite errno, which open() still has to read.
    const int failure = errno;
    ::close(descriptor);
    errno = failure;
    return -1;
}

}  // namespace

int ListeningSocket::open(const QHostAddress& address, quint16 port, QString& error, int retryMs)
{
    const QDeadlineTimer deadline(retryMs);
    for (;;) {
        const int descriptor = listeningSocketBindAndListen(address, port);
        if (descriptor >= 0)
            return descriptor;
        const int failure = errno;
        // Only a taken port is worth waiting for; other errors end at once. The deadline is
        // checked after an attempt, so a retryMs of 0 still makes one try, and the last sleep may
        // overrun the deadline by up to one step.
        if (failure != EADDRINUSE || deadline.hasExpired()) {
            error = QString::fromLocal8Bit(std::strerror(failure));
            return -1;
        }
        QThread::msleep(listeningSocketRetryStepMs);
    }
}

bool ListeningSocket::isFree(const QHostAddress& address, quint16 port, QString& error, int retryMs)
{
    // With port 0 the kernel picks a free port at bind time, so there is nothing to probe.
    if (port == 0)
        return true;
    const int descriptor = open(address, port, error, retryMs);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

}
