/*
 * Holds two connected local stream sockets: what is sent at one end arrives at the other.
 */
#include "support/SocketPair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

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
    // recv() gives 0 only at the end of the stream; an open, idle connection gives -1.
    return ::recv(m_ends[0], &byte, 1, MSG_DONTWAIT) == 0;
}

namespace {

bool sendZeros(int socket, int bytes)
{
    const std::vector<char> zeros(static_cast<size_t>(bytes), 0);
    // False also when the socket's buffer takes only a part.
    return ::send(socket, zeros.data(), zeros.size(), MSG_DONTWAIT) == bytes;
}

}  // namespace

bool SocketPair::sendToWaiting(int bytes) const
{
    return sendZeros(m_ends[1], bytes);
}

bool SocketPair::sendFromWaiting(int bytes) const
{
    return sendZeros(m_ends[0], bytes);
}
