#include "core/LargeDataSetPlaces.h"

#include "core/AdmissionRoom.h"

#include <algorithm>
#include <set>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>

LargeDataSetPlaces::LargeDataSetPlaces(std::size_t places, Now now) : m_places(places), m_now(std::move(now))
{
}

LargeDataSetPlaces& LargeDataSetPlaces::process()
{
    static LargeDataSetPlaces places(processPlaces);
    return places;
}

std::uint64_t LargeDataSetPlaces::arrive(const std::string& address, int socket, const std::string& peer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t id = ++m_lastId;
    m_dataSets.emplace(id, DataSet{address, socket, peer});
    return id;
}

LargeDataSetPlaces::Taking LargeDataSetPlaces::take(std::uint64_t id, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const Clock::time_point until = Clock::now() + wait;
    Taking taking;
    while (true) {
        const auto found = m_dataSets.find(id);
        if (found == m_dataSets.end())
            return taking;
        const Clock::time_point now = m_now();
        if (m_held >= m_places && !taking.gaveUp)
            taking.gaveUp = giveUpOverdue(now);
        if (m_held < m_places && isTurnOf(id)) {
            found->second.holding = true;
            found->second.overdue = now + AdmissionRoom::earnedAhead;
            ++m_held;
            taking.taken = true;
            // Another place may be free, and the next in turn another one.
            m_changed.notify_all();
            return taking;
        }
        if (Clock::now() >= until)
            return taking;
        m_changed.wait_until(lock, until);
    }
}

// Each byte earns time, never the time between bytes, and never more than `earnedAhead` beyond
// now: a trickle earns less than it waits, and a burst banks nothing for a stall after it.
bool LargeDataSetPlaces::progressed(std::uint64_t id, std::size_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_dataSets.find(id);
    if (found == m_dataSets.end() || !found->second.holding)
        return false;
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(bytes) / AdmissionRoom::requestBytesPerSecond));
    DataSet& dataSet = found->second;
    // Coming again: the next message's data set on a place not yet given back.
    dataSet.whole = false;
    dataSet.overdue = std::min(dataSet.overdue + earned, m_now() + AdmissionRoom::earnedAhead);
    return true;
}

void LargeDataSetPlaces::cameWhole(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_dataSets.find(id);
    if (found != m_dataSets.end())
        found->second.whole = true;
}

void LargeDataSetPlaces::leave(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_dataSets.find(id);
    if (found == m_dataSets.end())
        return;
    if (found->second.holding)
        --m_held;
    m_dataSets.erase(found);
    m_changed.notify_all();
}

std::size_t LargeDataSetPlaces::held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

// The first waiting data set of an address holding less than its share, else the first waiting one.
bool LargeDataSetPlaces::isTurnOf(std::uint64_t id) const
{
    const std::size_t shareOfEach = share();
    const std::map<std::string, std::size_t> held = holdings();
    std::optional<std::uint64_t> first;
    for (const auto& [each, dataSet] : m_dataSets) {
        if (dataSet.holding)
            continue;
        const auto holds = held.find(dataSet.address);
        if (holds == held.end() || holds->second < shareOfEach)
            return each == id;
        if (!first)
            first = each;
    }
    return first == id;
}

// The holder that came first of those coming behind their pace gives its place up.
std::optional<std::string> LargeDataSetPlaces::giveUpOverdue(Clock::time_point now)
{
    for (auto each = m_dataSets.begin(); each != m_dataSets.end(); ++each) {
        const DataSet& dataSet = each->second;
        if (!dataSet.holding || dataSet.whole || dataSet.overdue > now || waitsUnread(dataSet.socket))
            continue;
        // Its holder wakes on the end, and its later calls find it gone.
        ::shutdown(dataSet.socket, SHUT_RDWR);
        std::string peer = dataSet.peer;
        m_dataSets.erase(each);
        --m_held;
        m_changed.notify_all();
        return peer;
    }
    return std::nullopt;
}

std::map<std::string, std::size_t> LargeDataSetPlaces::holdings() const
{
    std::map<std::string, std::size_t> held;
    for (const auto& each : m_dataSets) {
        if (each.second.holding)
            ++held[each.second.address];
    }
    return held;
}

// The places divided by the addresses holding or waiting, one at least.
std::size_t LargeDataSetPlaces::share() const
{
    std::set<std::string> addresses;
    for (const auto& each : m_dataSets)
        addresses.insert(each.second.address);
    return std::max<std::size_t>(1, m_places / std::max<std::size_t>(1, addresses.size()));
}

bool LargeDataSetPlaces::waitsUnread(int socket)
{
    int unread = 0;
    return ::ioctl(socket, FIONREAD, &unread) == 0 && unread > 0;
}
