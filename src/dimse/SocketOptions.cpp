#include "dimse/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

bool disableNagleAlgorithm(DcmNativeSocketType socket)
{
    const int on = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

bool setReadTimeout(DcmNativeSocketType socket, int seconds)
{
    const timeval timeout{seconds, 0};
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) == 0;
}

int readTimeoutSeconds(DcmNativeSocketType socket)
{
    timeval timeout{0, 0};
    socklen_t length = sizeof(timeout);
    if (getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length) != 0)
        return 0;
    return static_cast<int>(timeout.tv_sec) + (timeout.tv_usec > 0 ? 1 : 0);
}
