/*
 * Keeps sockets open after their association, dropping what arrives until the peer closes or the
 * deadline passes. hold takes a socket in, arrived and expire decide when it is done, and every
 * way out goes through end.
 */
#include "dimse/transport/LingeringConnections.h"

#include <cerrno>
#include <iterator>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Dicom {

void LingeringConnections::hold(const Lingering& lingering)
{
    const auto held = m_lingering.emplace(lingering.socket, lingering).first;
    // Unwatched, the peer's close would go unnoticed, so the connection ends at once.
    if (!m_watched.watch(lingering.socket))
        end(held);
}

bool LingeringConnections::arrived(int socket, std::uint32_t events)
{
    const auto lingering = m_lingering.find(socket);
    if (lingering == m_lingering.end())
        return false;
    char bytes[4096];
    ssize_t read = 0;
    while ((read = ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) { }
    // A read of 0 is the peer's close, and an error such as ECONNRESET is final too; only an
    // emptied socket or an interrupted read keeps the connection.
    const bool waiting = read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (!waiting || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
        end(lingering);
    return true;
}

void LingeringConnections::expire(Clock::time_point now)
{
    for (auto each = m_lingering.begin(); each != m_lingering.end();) {
        // Taken first, because end erases the entry and makes its iterator invalid.
        const auto next = std::next(each);
        if (now >= each->second.deadline)
            end(each);
        each = next;
    }
}

void LingeringConnections::endAll()
{
    while (!m_lingering.empty())
        end(m_lingering.begin());
}

void LingeringConnections::end(std::map<int, Lingering>::iterator lingering)
{
    m_watched.unwatch(lingering->first);
    m_room.leave(lingering->second.roomId, AdmissionRoom::Leaving::Closed);
    ::close(lingering->first);
    // Erased last: the steps above read the socket and the room id through this iterator.
    m_lingering.erase(lingering);
}

}
