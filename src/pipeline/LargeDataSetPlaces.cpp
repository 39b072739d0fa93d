#include "pipeline/LargeDataSetPlaces.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <tuple>

namespace {

std::atomic<std::chrono::milliseconds::rep>& longestWaitMs()
{
    static std::atomic<std::chrono::milliseconds::rep> wait{
        std::chrono::milliseconds(LargeDataSetPlaces::defaultLongestWait).count()};
    return wait;
}

}  // namespace

LargeDataSetPlaces::LargeDataSetPlaces(std::size_t places) : m_places(places)
{
}

LargeDataSetPlaces& LargeDataSetPlaces::process()
{
    static LargeDataSetPlaces places(processPlaces);
    return places;
}

std::uint64_t LargeDataSetPlaces::arrive(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t id = ++m_lastId;
    m_dataSets.emplace(id, DataSet{address});
    return id;
}

bool LargeDataSetPlaces::take(std::uint64_t id, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (bool last = false;; last = m_changed.wait_until(lock, until) == std::cv_status::timeout) {
        const auto found = m_dataSets.find(id);
        if (found == m_dataSets.end())
            return false;
        if (m_held < m_places && isTurnOf(id)) {
            found->second.holding = true;
            m_lastTaken[found->second.address] = ++m_taken;
            ++m_held;
            // Another place may be free, and the next in turn another one.
            m_changed.notify_all();
            return true;
        }
        if (last)
            return false;
    }
}

void LargeDataSetPlaces::leave(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_dataSets.find(id);
    if (found == m_dataSets.end())
        return;
    if (found->second.holding)
        --m_held;
    const std::string address = found->second.address;
    m_dataSets.erase(found);
    forgetIfGone(address);
    m_changed.notify_all();
}

std::size_t LargeDataSetPlaces::held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

std::chrono::milliseconds LargeDataSetPlaces::longestWait()
{
    return std::chrono::milliseconds(longestWaitMs().load());
}

void LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds wait)
{
    longestWaitMs() = wait.count();
}

// The first waiting data set of the address holding fewest places, and of those of the address
// that took one longest ago.
bool LargeDataSetPlaces::isTurnOf(std::uint64_t id) const
{
    const std::map<std::string, std::size_t> held = holdings();
    std::optional<std::tuple<std::size_t, std::uint64_t, std::uint64_t>> first;
    for (const auto& [each, dataSet] : m_dataSets) {
        if (dataSet.holding)
            continue;
        const auto holds = held.find(dataSet.address);
        const auto took = m_lastTaken.find(dataSet.address);
        const auto rank = std::make_tuple(holds == held.end() ? 0 : holds->second,
                                          took == m_lastTaken.end() ? 0 : took->second, each);
        if (!first || rank < *first)
            first = rank;
    }
    return first && std::get<2>(*first) == id;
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

void LargeDataSetPlaces::forgetIfGone(const std::string& address)
{
    const bool gone = std::none_of(m_dataSets.begin(), m_dataSets.end(),
                                   [&address](const auto& each) { return each.second.address == address; });
    if (gone)
        m_lastTaken.erase(address);
}
