/*
 * Keeps count of the connections each address holds, which of them still wait, and how many places
 * are taken overall. admit() enters a connection as both waiting and held, endWaiting() ends only
 * the waiting, takePlace() claims a place without blocking, and release() gives back the hold and
 * any place.
 */
#include "dimse/PortConnections.h"

#include <algorithm>

namespace Dicom {

void PortConnections::setMaxConnections(int count)
{
    m_maxConnections = std::max(1, count);
}

int PortConnections::addressShare() const
{
    // One address gets at most half the connections: with a maximum of 10, a limit of 8 becomes 5;
    // a maximum of 1 still leaves 1.
    return std::clamp(m_maxPerAddress, 1, std::max(1, m_maxConnections / 2));
}

PortConnections::Accepted PortConnections::admit(const std::string& address, int socket, bool roomFull)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.try_emplace(address).first;
    AddressCounts& counts = counted->second;
    if (int(counts.waiting.size()) >= addressShare())
        return {Admission::AddressWaitingFull};
    std::optional<GaveWay> gaveWay;
    if (roomFull) {
        gaveWay = makeRoomFor(counts);
        if (!gaveWay) {
            // try_emplace may have just made this entry; a refused newcomer must not leave an
            // empty one behind.
            if (counts.held == 0)
                m_perAddress.erase(counted);
            return {Admission::RoomFull};
        }
    }
    counts.waiting.push_back({++m_lastId, socket, Clock::now()});
    ++counts.held;
    // AddressFull still leaves the connection entered, waiting and held: with a share of 5, the
    // sixth held one gets this answer and its own id.
    return {counts.held > addressShare() ? Admission::AddressFull : Admission::Admitted, m_lastId, std::move(gaveWay)};
}

// The longest waiting connection of the address with most of the room (of those with as many, the
// one that waited longest), when that is more than the newcomer's address has.
std::optional<PortConnections::GaveWay> PortConnections::makeRoomFor(const AddressCounts& newcomer)
{
    // Runs under the mutex admit() holds, so it must not lock it again.
    auto most = m_perAddress.end();
    for (auto counted = m_perAddress.begin(); counted != m_perAddress.end(); ++counted) {
        const std::deque<Waiting>& waiting = counted->second.waiting;
        if (waiting.empty())
            continue;
        if (most == m_perAddress.end() || waiting.size() > most->second.waiting.size()
            || (waiting.size() == most->second.waiting.size()
                && waiting.front().since < most->second.waiting.front().since))
            most = counted;
    }
    // Demanding strictly more means the newcomer's own entry is never chosen, so the erase below
    // cannot invalidate the reference admit() holds. With 3 waiting against 2 the oldest gives
    // way; with 2 against 2 none does.
    if (most == m_perAddress.end() || most->second.waiting.size() <= newcomer.waiting.size())
        return std::nullopt;
    std::deque<Waiting>& waiting = most->second.waiting;
    GaveWay gone{most->first, waiting.front().socket,
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waiting.front().since)};
    waiting.pop_front();
    // It ends with its socket: it no longer counts against its address.
    if (--most->second.held <= 0 && waiting.empty())
        m_perAddress.erase(most);
    return gone;
}

bool PortConnections::endWaiting(const std::string& address, std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.find(address);
    if (counted == m_perAddress.end())
        return false;
    std::deque<Waiting>& waiting = counted->second.waiting;
    const auto found
        = std::find_if(waiting.begin(), waiting.end(), [id](const Waiting& each) { return each.id == id; });
    // False also for a connection that gave way in makeRoomFor(), which already took it off the
    // list.
    if (found == waiting.end())
        return false;
    waiting.erase(found);
    return true;
}

bool PortConnections::takePlace()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_places >= m_maxConnections)
        return false;
    ++m_places;
    return true;
}

void PortConnections::release(const std::string& address, bool placeTaken)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.find(address);
    // The hold is dropped whenever the address is found; the entry goes only once nothing is held
    // or waiting.
    if (counted != m_perAddress.end() && --counted->second.held <= 0 && counted->second.waiting.empty())
        m_perAddress.erase(counted);
    if (placeTaken)
        --m_places;
}

}
