#include "dimse/ConnectionCancel.h"

#include <utility>

namespace Dicom {

void ConnectionCancel::cancel()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    for (const auto& [descriptor, watched] : m_watched)
        watched.stopReading();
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
    SocketDuplicate watched(socket);
    const int descriptor = watched.descriptor();
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The caller's own socket is open while it waits here.
    if (m_cancelled)
        SocketDuplicate::stopReading(socket);
    if (watched.valid())
        m_watched.emplace(descriptor, std::move(watched));
    return descriptor;
}

void ConnectionCancel::unwatch(int watched)
{
    if (watched < 0)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_watched.erase(watched);
}

}
