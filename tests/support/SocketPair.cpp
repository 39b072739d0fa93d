#include "support/SocketPair.h"

#include <sys/socket.h>
#include <unistd.h>

SocketPair::SocketPair()
{
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends);
}

SocketPair::~SocketPair()
{
    ::close(m_ends[0]);
    ::close(m_ends[1]);
}

bool SocketPair::shutDown() const
{
    char byte = 0;
    return ::recv(m_ends[0], &byte, 1, MSG_DONTWAIT) == 0;
}
