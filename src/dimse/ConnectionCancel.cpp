/*
 * Keeps a cancel flag and a map of duplicated sockets under one mutex, so that one thread can cut
 * short the network waits of others. A socket enters through watch() and leaves through unwatch(),
 * with the duplicate's descriptor as the key between the two. Cancelling stops reading on the
 * watched sockets and leaves the flag set for later arrivals, while ending shuts the sockets down
 * without touching the flag.
 */
#include "dimse/ConnectionCancel.h"

#include "dcmtk/dcmnet/dul.h"

#include <utility>

namespace Dicom {

namespace {

// DCMTK keeps a connection's socket to its transport classes; a member pointer named through a
// subclass reads it from any connection.
struct ConnectionSocket : DcmTransportConnection {
    static DcmNativeSocketType of(DcmTransportConnection& connection)
    {
        return (connection.*&ConnectionSocket::getSocket)();
    }
};

}

void ConnectionCancel::cancel()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    for (const auto& [descriptor, watched] : m_watched)
        watched.stopReading();
}

void ConnectionCancel::end()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [descriptor, watched] : m_watched)
        watched.shutDown();
}

void ConnectionCancel::resume()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Clears only the flag: sockets already watched stay in the map, and their reading is not
    // reopened.
    m_cancelled = false;
}

bool ConnectionCancel::cancelled() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

int ConnectionCancel::watch(DcmNativeSocketType socket)
{
    SocketDuplicate watched(socket);
    const int descriptor = watched.descriptor();
    // The flag test and the insertion share one lock, so a concurrent cancel() either finds the
    // duplicate in the map or has set the flag before it is tested here.
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The caller's own socket is open while it waits here.
    if (m_cancelled)
        SocketDuplicate::stopReading(socket);
    if (watched.valid())
        m_watched.emplace(descriptor, std::move(watched));
    return descriptor;
}

int ConnectionCancel::watch(T_ASC_Association* association)
{
    DcmTransportConnection* connection
        = association != nullptr ? DUL_getTransportConnection(association->DULassociation) : nullptr;
    return connection != nullptr ? watch(ConnectionSocket::of(*connection)) : -1;
}

void ConnectionCancel::unwatch(int watched)
{
    if (watched < 0)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_watched.erase(watched);
}

}
