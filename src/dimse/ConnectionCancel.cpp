#include "dimse/ConnectionCancel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Dicom {

namespace {

// Only reading: a waiting read sees the end of the connection at once, while the writes DCMTK
// still makes as it ends the association (release, abort) go out rather than fail with a broken
// pipe.
void stopReading(int socket)
{
    ::shutdown(socket, SHUT_RD);
}

}

void ConnectionCancel::cancel()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    for (const int watched : m_watched)
        stopReading(watched);
}

void ConnectionCancel::resume()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = false;
}

bool ConnectionCancel::cancelled() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

int ConnectionCancel::watch(DcmNativeSocketType socket)
{
    const int watched = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The caller's own socket is open while it waits here.
    if (m_cancelled)
        stopReading(socket);
    if (watched >= 0)
        m_watched.insert(watched);
    return watched;
}

void ConnectionCancel::unwatch(int watched)
{
    if (watched < 0)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_watched.erase(watched) > 0)
        ::close(watched);
}

}
