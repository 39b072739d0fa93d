/*
 * Tracks each request being read as a map entry under a growing id, holding a socket duplicate and
 * a deadline; whichever of end(), expire() or stopAll() removes the entry first, under the one
 * mutex, settles whether the reader or the deadline won.
 */
#include "dimse/transport/ReadingDeadlines.h"

namespace Dicom {

std::uint64_t ReadingDeadlines::begin(int socket, Clock::time_point deadline)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reading.emplace(++m_lastId, Reading{SocketDuplicate(socket), deadline});
    return m_lastId;
}

bool ReadingDeadlines::end(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing to erase means the entry is gone already.
    return m_reading.erase(id) > 0;
}

void ReadingDeadlines::expire(Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto each = m_reading.begin(); each != m_reading.end();) {
        if (now < each->second.deadline) {
            ++each;
            continue;
        }
        // Shut before erasing, which destroys the duplicate.
        each->second.duplicate.stopReading();
        each = m_reading.erase(each);
    }
}

void ReadingDeadlines::stopAll()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [id, reading] : m_reading)
        reading.duplicate.stopReading();
    m_reading.clear();
}

bool ReadingDeadlines::empty() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_reading.empty();
}

}
