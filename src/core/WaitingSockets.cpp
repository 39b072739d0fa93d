/*
 * Keeps the waiting connections in two indexes, one by id and one by address, changed together
 * under a single mutex. The public methods take the lock; the private ones expect it held and
 * never take it. A newcomer to a full room goes from enter() through giveWay(), chooseGivingWay()
 * and shut() to forget(), and is entered only once a place is free.
 */
#include "core/WaitingSockets.h"

#include <utility>

#include <sys/socket.h>

WaitingSockets::WaitingSockets(Now now) : m_now(std::move(now))
{
}

WaitingSockets& WaitingSockets::process()
{
    static WaitingSockets room;
    return room;
}

WaitingSockets::Entered WaitingSockets::enter(const std::string& address, int socket, bool roomFull)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = m_now();
    Entered entered;
    if (roomFull) {
        entered.gaveWay = giveWay(address, now);
        if (!entered.gaveWay)
            return entered;
    }
    // Ids start at 1, so 0 stays free to mean "not let in".
    entered.id = ++m_lastId;
    m_waiting.emplace(entered.id, Waiting{address, socket, now});
    m_byAddress[address].insert(entered.id);
    return entered;
}

std::optional<WaitingSockets::GaveWay> WaitingSockets::makeRoom(const std::string& newcomer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return giveWay(newcomer, m_now());
}

bool WaitingSockets::leave(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_waiting.find(id);
    // shut() has already forgotten the id of a connection that gave way; an id that left before is
    // missing too.
    if (found == m_waiting.end())
        return false;
    forget(found);
    return true;
}

std::size_t WaitingSockets::size() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

std::optional<WaitingSockets::GaveWay> WaitingSockets::giveWay(const std::string& newcomer, Clock::time_point now)
{
    const std::optional<std::uint64_t> chosen = chooseGivingWay(newcomer, now);
    if (!chosen)
        return std::nullopt;
    return shut(*chosen, now);
}

std::optional<std::uint64_t> WaitingSockets::chooseGivingWay(const std::string& newcomer, Clock::time_point now) const
{
    if (m_waiting.empty())
        return std::nullopt;
    const auto& [longest, oldest] = *m_waiting.begin();
    if (now - oldest.since >= longSilence)
        return longest;
    // Of the addresses holding most, the one whose connection waited longest.
    const std::set<std::uint64_t>* most = nullptr;
    for (const auto& [address, ids] : m_byAddress) {
        // Equal counts go to the lower first id: with one address holding {3, 7} and another {2,
        // 9}, the second is taken.
        if (!most || ids.size() > most->size() || (ids.size() == most->size() && *ids.begin() < *most->begin()))
            most = &ids;
    }
    const auto newcomers = m_byAddress.find(newcomer);
    const std::size_t newcomerHolds = newcomers == m_byAddress.end() ? 0 : newcomers->second.size();
    // An address that itself holds the most gains nothing by connecting again: 3 held against a
    // highest count of 3 is refused.
    if (most->size() <= newcomerHolds)
        return std::nullopt;
    return *most->begin();
}

WaitingSockets::GaveWay WaitingSockets::shut(std::uint64_t id, Clock::time_point now)
{
    const auto waiting = m_waiting.find(id);
    // The address is copied before forget() destroys the entry it comes from.
    const GaveWay gone{waiting->second.address,
                       std::chrono::duration_cast<std::chrono::milliseconds>(now - waiting->second.since)};
    // Its holder wakes on the end and closes it (see leave()).
    ::shutdown(waiting->second.socket, SHUT_RDWR);
    forget(waiting);
    return gone;
}

void WaitingSockets::forget(std::map<std::uint64_t, Waiting>::iterator waiting)
{
    const auto address = m_byAddress.find(waiting->second.address);
    // The entry in m_waiting goes last, as its address and id are still read here. Emptied sets
    // are removed, so chooseGivingWay() can read the first id of each one.
    address->second.erase(waiting->first);
    if (address->second.empty())
        m_byAddress.erase(address);
    m_waiting.erase(waiting);
}
