/*
 * Keeps waiting connections in two places: a map by socket for the watched and starved ones, told
 * apart by their state, and a list for the deferred. Connections are copied in and out, so a
 * pointer from find or wake holds only until that record is erased. There is no lock, as one
 * thread does it all.
 */
#include "dimse/transport/WaitingConnections.h"

#include <utility>

namespace Dicom {

WaitingConnection* WaitingConnections::find(int socket)
{
    const auto found = m_watched.find(socket);
    return found != m_watched.end() ? &found->second.waiting : nullptr;
}

void WaitingConnections::watch(const WaitingConnection& waiting)
{
    // A record already on this socket would stay and the new one be dropped, so the old one has to
    // be taken first.
    m_watched.emplace(waiting.connection.socket, Record{waiting, State::Watched});
}

void WaitingConnections::starve(int socket)
{
    if (const auto found = m_watched.find(socket); found != m_watched.end())
        found->second.state = State::Starved;
}

WaitingConnection* WaitingConnections::wake(int socket)
{
    const auto found = m_watched.find(socket);
    if (found == m_watched.end() || found->second.state != State::Starved)
        return nullptr;
    found->second.state = State::Watched;
    return &found->second.waiting;
}

WaitingConnection WaitingConnections::take(int socket)
{
    const auto found = m_watched.find(socket);
    // The socket must have a record, as find tells.
    WaitingConnection waiting = found->second.waiting;
    m_watched.erase(found);
    return waiting;
}

void WaitingConnections::defer(const WaitingConnection& waiting)
{
    m_deferred.push_back(waiting);
}

std::vector<WaitingConnection> WaitingConnections::takeDeferred()
{
    return std::exchange(m_deferred, {});
}

std::vector<WaitingConnection> WaitingConnections::takeExpired(std::chrono::steady_clock::time_point now)
{
    std::vector<WaitingConnection> expired;
    for (auto each = m_watched.begin(); each != m_watched.end();) {
        // A deadline equal to now has come; only a later one stays.
        if (now < each->second.waiting.deadline) {
            ++each;
            continue;
        }
        expired.push_back(each->second.waiting);
        each = m_watched.erase(each);
    }
    return expired;
}

std::vector<WaitingConnection> WaitingConnections::takeAll()
{
    std::vector<WaitingConnection> all;
    for (const auto& [socket, record] : std::exchange(m_watched, {}))
        all.push_back(record.waiting);
    return all;
}

}
