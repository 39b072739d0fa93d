#include "core/SharedRoom.h"

#include <algorithm>
#include <tuple>
#include <utility>

SharedRoom::SharedRoom(const Bounds& bounds, std::function<Clock::time_point()> now)
    : m_bounds(bounds), m_now(std::move(now))
{
}

std::uint64_t SharedRoom::enter(const std::string& address, GiveWay giveWay, std::uint64_t wants)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Holding holding{address, std::move(giveWay)};
    holding.waitingFor = wants;
    holding.entered = m_now();
    m_holdings.emplace(++m_lastId, std::move(holding));
    ++m_holdingsOf[address];
    return m_lastId;
}

void SharedRoom::leave(std::uint64_t id)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_holdings.find(id);
        if (found == m_holdings.end())
            return;
        Holding& holding = found->second;
        if (holding.givingWayFor && holding.bytes > 0 && m_holdingsOf.count(*holding.givingWayFor) > 0) {
            Claim& claim = m_claims[*holding.givingWayFor];
            claim.bytes += holding.bytes;
            claim.until = m_now() + m_bounds.claimTime;
        }
        const std::string address = holding.address;
        count(holding, 0);
        m_holdings.erase(found);
        if (--m_holdingsOf[address] == 0) {
            m_holdingsOf.erase(address);
            m_claims.erase(address);
            m_lastTaken.erase(address);
        }
    }
    m_changed.notify_all();
}

bool SharedRoom::reserve(std::uint64_t id, std::uint64_t size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Holding& holding = m_holdings.at(id);
    if (!fits(holding, size))
        return false;
    takeClaim(holding.address, size);
    count(holding, holding.bytes + size);
    return true;
}

bool SharedRoom::take(std::uint64_t id, std::uint64_t size, std::chrono::milliseconds wait,
                      const std::function<bool()>& abandoned)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (size > m_bounds.total)
        return false;
    const Clock::time_point began = Clock::now();
    const Clock::time_point until = began + wait;
    Holding& holding = m_holdings.at(id);
    // A holding entered in line stays in line; one that only waited here leaves it with its wait.
    const std::uint64_t inLine = holding.waitingFor;
    holding.waitingFor = size;
    for (;;) {
        if (isTurnOf(id) && fits(holding, size)) {
            holding.waitingFor = 0;
            takeClaim(holding.address, size);
            count(holding, holding.bytes + size);
            m_lastTaken[holding.address] = ++m_taken;
            // Room may be left for the next in turn.
            m_changed.notify_all();
            return true;
        }
        const MadeRoom made = makeRoomLocked(holding.address, size, waitingOf(holding.address));
        // Nothing gives way: only a holding too young for its pace to show a stall is waited for,
        // once for each holding that goes past.
        if (!made.gone && (!made.undecided || holding.overdrew || Clock::now() - began >= m_bounds.overdraftAfter)
            && !served(holding.address, waitingOf(holding.address)) && isTurnOf(id) && overdraws(holding, size)) {
            holding.waitingFor = 0;
            holding.overdrew = true;
            count(holding, holding.bytes + size);
            m_lastTaken[holding.address] = ++m_taken;
            m_changed.notify_all();
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= until || (abandoned && abandoned()) || holding.gaveWay) {
            holding.waitingFor = inLine;
            m_changed.notify_all();
            return false;
        }
        m_changed.wait_until(lock, std::min(until, now + checkInterval));
    }
}

void SharedRoom::giveBack(std::uint64_t id, std::uint64_t size)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Holding& holding = m_holdings.at(id);
        count(holding, holding.bytes - std::min(size, holding.bytes));
    }
    m_changed.notify_all();
}

std::uint64_t SharedRoom::pass(std::uint64_t from, std::uint64_t to, std::uint64_t size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Holding& giver = m_holdings.at(from);
    Holding& taker = m_holdings.at(to);
    if (from == to || giver.address != taker.address)
        return 0;
    const std::uint64_t moved = std::min(size, giver.bytes);
    m_beyondHeads = m_beyondHeads - beyondHead(giver.bytes) - beyondHead(taker.bytes) + beyondHead(giver.bytes - moved)
        + beyondHead(taker.bytes + moved);
    giver.bytes -= moved;
    taker.bytes += moved;
    return moved;
}

// The room of a holding that gives way comes back only once its holder leaves: meanwhile no other
// gives way for the same request, or a wait would push out one holding after another.
std::optional<std::uint64_t> SharedRoom::makeRoom(const std::string& reader, std::uint64_t need, std::size_t waiting)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return makeRoomLocked(reader, need, waiting).gone;
}

bool SharedRoom::gaveWay(std::uint64_t id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_holdings.find(id);
    return found != m_holdings.end() && found->second.gaveWay;
}

void SharedRoom::setTotal(std::uint64_t total)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bounds.total = total;
    }
    m_changed.notify_all();
}

void SharedRoom::setMargin(std::uint64_t margin)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bounds.margin = margin;
}

std::uint64_t SharedRoom::total() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bounds.total;
}

bool SharedRoom::roomLeft() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes < m_bounds.total;
}

std::uint64_t SharedRoom::givenBack() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_givenBack;
}

std::uint64_t SharedRoom::held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

std::uint64_t SharedRoom::heldBy(const std::string& address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return holds(address);
}

std::size_t SharedRoom::waitingBy(const std::string& address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return waitingOf(address);
}

std::uint64_t SharedRoom::heldIn(std::uint64_t id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_holdings.find(id);
    return found == m_holdings.end() ? 0 : found->second.bytes;
}

std::uint64_t SharedRoom::beyondHead(std::uint64_t bytes) const
{
    return bytes > m_bounds.headBytes ? bytes - m_bounds.headBytes : 0;
}

// Room kept for others counts as taken, by heads and by what lies beyond them alike.
bool SharedRoom::fits(const Holding& holding, std::uint64_t size)
{
    const std::uint64_t bytes = holding.bytes + size;
    const std::uint64_t beyondHeads = m_beyondHeads - beyondHead(holding.bytes) + beyondHead(bytes);
    const std::uint64_t claimed = claimedByOthers(holding.address);
    return m_bytes + size + claimed <= m_bounds.total && beyondHeads + m_bounds.headRoom + claimed <= m_bounds.total;
}

void SharedRoom::count(Holding& holding, std::uint64_t bytes)
{
    if (bytes < holding.bytes)
        ++m_givenBack;
    m_bytes = m_bytes - holding.bytes + bytes;
    m_beyondHeads = m_beyondHeads - beyondHead(holding.bytes) + beyondHead(bytes);
    std::uint64_t& ofAddress = m_byAddress[holding.address];
    ofAddress = ofAddress - holding.bytes + bytes;
    if (ofAddress == 0)
        m_byAddress.erase(holding.address);
    holding.bytes = bytes;
}

std::uint64_t SharedRoom::holds(const std::string& address) const
{
    const auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? 0 : found->second;
}

bool SharedRoom::served(const std::string& reader, std::size_t waiting) const
{
    const auto claim = m_claims.find(reader);
    const bool claimed = claim != m_claims.end() && claim->second.bytes > 0 && claim->second.until > m_now();
    const auto givingWay = std::count_if(m_holdings.begin(), m_holdings.end(), [&reader](const auto& each) {
        return each.second.givingWayFor == reader && each.second.bytes > 0;
    });
    return std::size_t(givingWay) + (claimed ? 1 : 0) >= waiting;
}

std::uint64_t SharedRoom::claimedByOthers(const std::string& address)
{
    const Clock::time_point now = m_now();
    std::uint64_t claimed = 0;
    for (auto claim = m_claims.begin(); claim != m_claims.end();) {
        if (claim->second.until <= now || claim->second.bytes == 0) {
            claim = m_claims.erase(claim);
            continue;
        }
        if (claim->first != address)
            claimed += claim->second.bytes;
        ++claim;
    }
    return claimed;
}

void SharedRoom::takeClaim(const std::string& address, std::uint64_t bytes)
{
    const auto claim = m_claims.find(address);
    if (claim != m_claims.end())
        claim->second.bytes -= std::min(bytes, claim->second.bytes);
}

// By a margin: addresses holding about as much do not make each other give way at every turn.
std::vector<std::string> SharedRoom::holdingMore(const std::string& reader, std::uint64_t need) const
{
    const std::uint64_t readerHolds = holds(reader) + std::max(m_bounds.margin, need);
    std::vector<std::pair<std::uint64_t, std::string>> more;
    for (const auto& [address, bytes] : m_byAddress) {
        if (bytes > readerHolds)
            more.emplace_back(bytes, address);
    }
    std::sort(more.begin(), more.end(), [](const auto& one, const auto& other) { return one.first > other.first; });
    std::vector<std::string> addresses;
    for (auto& each : more)
        addresses.push_back(std::move(each.second));
    return addresses;
}

SharedRoom::MadeRoom SharedRoom::giveWayOf(const std::string& giver, const std::string& reader)
{
    MadeRoom made;
    for (auto& [id, holding] : m_holdings) {
        if (holding.address != giver || !holding.giveWay || holding.bytes == 0 || holding.givingWayFor)
            continue;
        if (holding.giveWay(reader)) {
            holding.givingWayFor = reader;
            holding.gaveWay = true;
            made.gone = id;
            return made;
        }
        made.undecided = made.undecided || m_now() - holding.entered < m_bounds.overdraftAfter;
    }
    return made;
}

SharedRoom::MadeRoom SharedRoom::makeRoomLocked(const std::string& reader, std::uint64_t need, std::size_t waiting)
{
    MadeRoom made;
    if (served(reader, waiting))
        return made;
    for (const std::string& giver : holdingMore(reader, need)) {
        const MadeRoom each = giveWayOf(giver, reader);
        if (each.gone)
            return each;
        made.undecided = made.undecided || each.undecided;
    }
    return made;
}

// Past the total, up to twice it, for an address holding with it no more than the other addresses
// hold: one alone never goes past the total, a newcomer beside holders filling it may take as much
// as they hold (a whole object, however large: one holding is charged at most the total), and a
// holding that went past goes on to its end (a data set charged as it arrives is served whole, as
// one charged at once is).
bool SharedRoom::overdraws(const Holding& holding, std::uint64_t size) const
{
    if (!m_bounds.overdraft || m_bytes + size > 2 * m_bounds.total)
        return false;
    if (holding.overdrew)
        return true;
    const std::uint64_t own = holds(holding.address);
    return own + size <= m_bytes - own;
}

// The address holding least first, then the one that took room longest ago (one that never took
// any first), then the first that came: requests that a few addresses queue over and over delay
// another address's by one turn at most.
bool SharedRoom::isTurnOf(std::uint64_t id)
{
    std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> first;
    for (const auto& [each, holding] : m_holdings) {
        if (holding.waitingFor == 0 && each != id)
            continue;
        if (each != id && !fits(holding, holding.waitingFor))
            continue;
        const auto took = m_lastTaken.find(holding.address);
        const auto rank = std::make_tuple(holds(holding.address), took == m_lastTaken.end() ? 0 : took->second, each);
        if (!first || rank < *first)
            first = rank;
    }
    return first && std::get<2>(*first) == id;
}

std::size_t SharedRoom::waitingOf(const std::string& address) const
{
    return std::size_t(std::count_if(m_holdings.begin(), m_holdings.end(), [&address](const auto& each) {
        return each.second.address == address && each.second.waitingFor > 0;
    }));
}
