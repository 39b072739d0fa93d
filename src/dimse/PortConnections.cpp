#include "dimse/PortConnections.h"

#include "dimse/SocketDuplicate.h"

#include <algorithm>

namespace Dicom {

void PortConnections::setMaxConnections(int count)
{
    m_maxConnections = std::max(1, count);
}

int PortConnections::addressShare() const
{
    return std::clamp(m_maxPerAddress, 1, std::max(1, m_maxConnections / 2));
}

PortConnections::Accepted PortConnections::admit(const std::string& address, int socket, bool descriptorsShort)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.try_emplace(address).first;
    AddressCounts& counts = counted->second;
    if (int(counts.waiting.size()) >= addressShare())
        return {Admission::AddressWaitingFull};
    std::optional<GaveWay> gaveWay;
    const bool roomFull = m_waiting >= m_maxConnections;
    if (roomFull || descriptorsShort) {
        gaveWay = makeRoomFor(counts);
        if (!gaveWay) {
            if (counts.held == 0)
                m_perAddress.erase(counted);
            return {roomFull ? Admission::WaitingRoomFull : Admission::DescriptorsShort};
        }
    }
    counts.waiting.push_back({++m_lastId, socket, SocketDuplicate::identity(socket), Clock::now()});
    ++m_waiting;
    ++counts.held;
    return {counts.held > addressShare() ? Admission::AddressFull : Admission::Admitted, m_lastId, std::move(gaveWay)};
}

// The longest waiting connection of the address with most of the room, when that is at least two
// more than the newcomer's address has: room made so evens the addresses out. Else, when many
// addresses have about as many each, the longest waiting of all once it has waited long.
std::optional<PortConnections::GaveWay> PortConnections::makeRoomFor(const AddressCounts& newcomer)
{
    const auto most = first([](const std::deque<Waiting>& one, const std::deque<Waiting>& other) {
        return one.size() > other.size() || (one.size() == other.size() && one.front().since < other.front().since);
    });
    if (most != m_perAddress.end() && most->second.waiting.size() >= newcomer.waiting.size() + 2)
        return giveWay(most);
    const auto longest = first([](const std::deque<Waiting>& one, const std::deque<Waiting>& other) {
        return one.front().since < other.front().since;
    });
    if (longest != m_perAddress.end() && Clock::now() - longest->second.waiting.front().since >= longWait)
        return giveWay(longest);
    return std::nullopt;
}

template <typename Before>
PortConnections::Addresses::iterator PortConnections::first(Before before)
{
    auto chosen = m_perAddress.end();
    for (auto counted = m_perAddress.begin(); counted != m_perAddress.end(); ++counted) {
        const std::deque<Waiting>& waiting = counted->second.waiting;
        if (waiting.empty() || waiting.front().identity == 0)
            continue;
        if (chosen == m_perAddress.end() || before(waiting, chosen->second.waiting))
            chosen = counted;
    }
    return chosen;
}

std::optional<PortConnections::GaveWay> PortConnections::giveWay(Addresses::iterator counted)
{
    std::deque<Waiting>& waiting = counted->second.waiting;
    const Waiting& longest = waiting.front();
    // The connection may have ended meanwhile and its number gone to another: only a duplicate
    // that is still the same socket is shut.
    const SocketDuplicate duplicate(longest.socket);
    if (!duplicate.valid())
        return std::nullopt;
    if (SocketDuplicate::identity(duplicate.descriptor()) == longest.identity)
        duplicate.stopReading();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - longest.since);
    waiting.pop_front();
    --m_waiting;
    return GaveWay{counted->first, waited};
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
    if (found == waiting.end())
        return false;
    waiting.erase(found);
    --m_waiting;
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
    if (counted != m_perAddress.end() && --counted->second.held <= 0 && counted->second.waiting.empty())
        m_perAddress.erase(counted);
    if (placeTaken)
        --m_places;
}

}
