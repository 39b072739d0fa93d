/*
 * Keeps the account of how many bytes each waiting buffer holds, in total, per address and beyond
 * the heads, all under one mutex. A holder enters, reserves before it takes bytes, gives back what
 * it no longer needs and leaves at the end. Each change of a buffer's size goes through count(),
 * which keeps the sums in step. When a reservation fails, makeRoom() may ask a buffer of the
 * address holding most to give way.
 */
#include "dimse/RequestBuffers.h"

#include <algorithm>

namespace Dicom {

RequestBuffers::RequestBuffers(std::size_t bound, std::size_t headRoom, std::size_t headBytes, std::size_t requestBytes)
    : m_bound(bound), m_headRoom(headRoom), m_headBytes(headBytes), m_requestBytes(requestBytes)
{
}

RequestBuffers& RequestBuffers::process()
{
    static RequestBuffers buffers(processBound, processHeadRoom, processHeadBytes, processRequestBytes);
    return buffers;
}

std::uint64_t RequestBuffers::enter(const Holder& holder)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_held.emplace(++m_lastId, Held{holder});
    return m_lastId;
}

void RequestBuffers::leave(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_held.find(id);
    if (found == m_held.end())
        return;
    // Counting down to zero takes the buffer out of the sums before its entry goes; erasing alone
    // would leave its bytes charged for good.
    count(found->second, 0);
    m_held.erase(found);
}

bool RequestBuffers::reserve(std::uint64_t id, std::size_t size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The id must still be entered: at() throws for one that has left, while leave() ignores it.
    Held& held = m_held.at(id);
    const std::size_t bytes = held.bytes + size;
    // Only growth past the head counts here: with heads of 64 KiB, a buffer going from 60 to 70
    // KiB adds 6 KiB.
    const std::size_t beyondHeads = m_beyondHeads - beyondHead(held.bytes) + beyondHead(bytes);
    if (m_bytes + size > m_bound || beyondHeads + m_headRoom > m_bound)
        return false;
    count(held, bytes);
    return true;
}

void RequestBuffers::giveBack(std::uint64_t id, std::size_t size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Held& held = m_held.at(id);
    // Giving back more than the buffer holds ends at zero instead of wrapping around.
    count(held, held.bytes - std::min(size, held.bytes));
}

// The room of a buffer that gives way comes back only once its holder closes it: meanwhile no other
// gives way, or a reader's wait would push out one buffer after another.
std::optional<AdmissionRoom::GaveWay> RequestBuffers::makeRoom(const std::string& reader)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const bool pending = std::any_of(m_held.begin(), m_held.end(),
                                     [](const auto& each) { return each.second.givingWay && each.second.bytes > 0; });
    const std::optional<std::string> most = pending ? std::nullopt : holdingMost(reader);
    if (!most)
        return std::nullopt;
    for (auto& [id, held] : m_held) {
        const Holder& holder = held.holder;
        if (holder.address != *most || holder.room == nullptr || held.bytes == 0 || held.givingWay)
            continue;
        // Called with the mutex held, so the room must not call back into this object on this
        // thread. When it declines, the address's next oldest buffer is tried.
        std::optional<AdmissionRoom::GaveWay> gone = holder.room->giveWayFor(holder.roomId, reader);
        held.givingWay = gone.has_value();
        if (gone)
            return gone;
    }
    return std::nullopt;
}

bool RequestBuffers::roomLeft() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes < m_bound;
}

std::uint64_t RequestBuffers::givenBack() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_givenBack;
}

std::size_t RequestBuffers::held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

std::size_t RequestBuffers::beyondHead(std::size_t bytes) const
{
    return bytes > m_headBytes ? bytes - m_headBytes : 0;
}

void RequestBuffers::count(Held& held, std::size_t bytes)
{
    if (bytes < held.bytes)
        ++m_givenBack;
    // Subtracting before adding keeps the unsigned sums from wrapping, as each already contains
    // the buffer's old size.
    m_bytes = m_bytes - held.bytes + bytes;
    m_beyondHeads = m_beyondHeads - beyondHead(held.bytes) + beyondHead(bytes);
    std::size_t& ofAddress = m_byAddress[held.holder.address];
    ofAddress = ofAddress - held.bytes + bytes;
    if (ofAddress == 0)
        m_byAddress.erase(held.holder.address);
    held.bytes = bytes;
}

std::optional<std::string> RequestBuffers::holdingMost(const std::string& reader) const
{
    const auto most = std::max_element(m_byAddress.begin(), m_byAddress.end(),
                                       [](const auto& one, const auto& other) { return one.second < other.second; });
    const auto readers = m_byAddress.find(reader);
    const std::size_t readerHolds = readers == m_byAddress.end() ? 0 : readers->second;
    // With requests of 1 MiB and a reader holding 1 MiB, the other address must hold more than 2
    // MiB; exactly 2 MiB is not enough.
    if (most == m_byAddress.end() || most->first == reader || most->second <= readerHolds + m_requestBytes)
        return std::nullopt;
    return most->first;
}

}
