#include "core/AdmissionRoom.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include <sys/socket.h>

namespace {

// Addresses whose records are kept at most: beyond, faded records are dropped first, and an
// address new to the room starts without one.
constexpr std::size_t recordsKept = 8192;
// A record faded below this is dropped.
constexpr double recordForgotten = 0.5;

using Seconds = std::chrono::duration<double>;
constexpr Seconds leastHeldGivingWay{1};

}  // namespace

AdmissionRoom::AdmissionRoom(Now now) : m_now(std::move(now))
{
}

AdmissionRoom& AdmissionRoom::process()
{
    static AdmissionRoom room;
    return room;
}

AdmissionRoom::Entered AdmissionRoom::enter(const std::string& address, int socket, bool roomFull,
                                            const std::string& holder)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = m_now();
    Entered entered;
    if (roomFull) {
        entered.gaveWay = giveWay(address, now);
        if (!entered.gaveWay)
            return entered;
    }
    entered.id = ++m_lastId;
    const Clock::time_point overdue = now + longSilence;
    m_waiting.emplace(entered.id, Waiting{address, socket, holder, now, overdue, std::nullopt, 0});
    m_byAddress[address].insert(entered.id);
    m_byOverdue.emplace(overdue, entered.id);
    return entered;
}

std::uint64_t AdmissionRoom::linger(int socket)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t id = ++m_lastId;
    m_lingering.emplace(id, socket);
    return id;
}

std::optional<AdmissionRoom::GaveWay> AdmissionRoom::makeRoom(const std::string& newcomer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return giveWay(newcomer, m_now());
}

std::optional<AdmissionRoom::GaveWay> AdmissionRoom::giveWayFor(std::uint64_t id, const std::string& newcomer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.count(id) == 0)
        return std::nullopt;
    return shut(id, newcomer, m_now());
}

// Each byte earns time, never the time between bytes, and never more than `earnedAhead` beyond
// now: a trickle earns less than it waits, and a burst banks nothing for a stall after it.
bool AdmissionRoom::progressed(std::uint64_t id, std::size_t received, std::size_t announced)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_waiting.find(id);
    if (found == m_waiting.end())
        return false;
    Waiting& waiting = found->second;
    const Clock::time_point now = m_now();
    const std::size_t bytes = received > waiting.received ? received - waiting.received : 0;
    waiting.received = received;
    waiting.announced = std::max(waiting.announced, announced);
    waiting.paced = earned(waiting.paced.value_or(now), bytes, now);
    m_byOverdue.erase({waiting.overdue, id});
    waiting.overdue = std::max(waiting.overdue, earned(waiting.overdue, bytes, now));
    m_byOverdue.emplace(waiting.overdue, id);
    return true;
}

bool AdmissionRoom::leave(std::uint64_t id, Leaving leaving)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_unclosed.erase(id) > 0)
        return false;
    if (m_lingering.erase(id) > 0)
        return true;
    const auto found = m_waiting.find(id);
    if (found == m_waiting.end())
        return false;
    if (leaving == Leaving::WithoutRequest)
        addPlaceHeld(found->second, m_now(), Seconds::zero());
    forget(found);
    return true;
}

// A record that counts for nothing yet is left alone: clearing it would spend the address's
// clearing on a port check, and leave nothing for a connection that runs out of time later.
void AdmissionRoom::spoke(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = m_now();
    const auto found = m_records.find(address);
    if (found == m_records.end() || heldBy(found->second, now) <= recordCounts)
        return;
    Record& record = found->second;
    if (record.cleared && now - *record.cleared < recordFades)
        return;
    record = Record{0, now, now};
}

bool AdmissionRoom::closing() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_unclosed.size() >= unclosedAtMost;
}

std::size_t AdmissionRoom::size() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

std::size_t AdmissionRoom::lingering() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lingering.size();
}

// An ended association only waits for its peer's close, which keeps its last answer from being
// lost to a reset: the peer has read that answer by now, or never reads.
std::optional<AdmissionRoom::GaveWay> AdmissionRoom::giveWay(const std::string& newcomer, Clock::time_point now)
{
    if (std::optional<GaveWay> ended = endLingering())
        return ended;
    const std::optional<std::uint64_t> chosen = chooseGivingWay(newcomer, now);
    if (!chosen)
        return std::nullopt;
    return shut(*chosen, newcomer, now);
}

std::optional<std::uint64_t> AdmissionRoom::chooseGivingWay(const std::string& newcomer, Clock::time_point now) const
{
    if (m_waiting.empty())
        return std::nullopt;
    if (const std::optional<std::uint64_t> overdue = longestOverdue(now))
        return overdue;
    bool refused = false;
    if (const std::optional<std::uint64_t> chosen = byRecord(newcomer, now, refused))
        return chosen;
    if (refused)
        return std::nullopt;
    return byShare(newcomer, now);
}

// Of those past their allowance, the one that came in first: it held its place longest without a
// request.
std::optional<std::uint64_t> AdmissionRoom::longestOverdue(Clock::time_point now) const
{
    std::optional<std::uint64_t> chosen;
    for (auto each = m_byOverdue.begin(); each != m_byOverdue.end() && each->first <= now; ++each) {
        if (!chosen || each->second < *chosen)
            chosen = each->second;
    }
    return chosen;
}

// The longest waiting one of the address with the worst record, when that is more than twice the
// newcomer's; `refused` when the newcomer has a record and none is that much worse. Addresses of
// one flood have records alike: their newcomers so never push each other out, which would keep
// every flood connection young and leave no room to peers that speak.
std::optional<std::uint64_t> AdmissionRoom::byRecord(const std::string& newcomer, Clock::time_point now,
                                                     bool& refused) const
{
    double worstRecord = 0;
    const std::set<std::uint64_t>* worsts = nullptr;
    for (const auto& [address, ids] : m_byAddress) {
        const double record = recordOf(address, now);
        if (record > worstRecord) {
            worstRecord = record;
            worsts = &ids;
        }
    }
    const double newcomers = recordOf(newcomer, now);
    const bool muchWorse = worstRecord > 2 * newcomers;
    refused = newcomers > 0 && !muchWorse;
    if (!muchWorse)
        return std::nullopt;
    return firstChoosable(*worsts, now);
}

// Of the addresses holding most, the one whose connection waited longest: that connection, when
// the address holds more than the newcomer's.
std::optional<std::uint64_t> AdmissionRoom::byShare(const std::string& newcomer, Clock::time_point now) const
{
    const std::size_t newcomerHolds = holds(newcomer);
    std::size_t mostHeld = 0;
    std::optional<std::uint64_t> chosen;
    for (const auto& [address, ids] : m_byAddress) {
        if (ids.size() <= newcomerHolds || ids.size() < mostHeld)
            continue;
        const std::uint64_t choosable = firstChoosable(ids, now);
        if (ids.size() > mostHeld || choosable < *chosen) {
            mostHeld = ids.size();
            chosen = choosable;
        }
    }
    return chosen;
}

std::uint64_t AdmissionRoom::firstChoosable(const std::set<std::uint64_t>& ids, Clock::time_point now) const
{
    for (const std::uint64_t id : ids) {
        if (!keepsPace(m_waiting.at(id), now))
            return id;
    }
    return *ids.begin();
}

// Whether the bytes of its request came, lately, at the slowest pace of one that is coming.
bool AdmissionRoom::keepsPace(const Waiting& waiting, Clock::time_point now)
{
    return waiting.paced && *waiting.paced > now;
}

bool AdmissionRoom::isComing(const Waiting& waiting, Clock::time_point now)
{
    if (!keepsPace(waiting, now) || waiting.announced <= waiting.received)
        return false;
    return Seconds(double(waiting.announced - waiting.received) / requestBytesPerSecond) <= comesWithin;
}

AdmissionRoom::Clock::time_point AdmissionRoom::earned(Clock::time_point from, std::size_t bytes, Clock::time_point now)
{
    const auto earnedByBytes
        = std::chrono::duration_cast<Clock::duration>(Seconds(double(bytes) / requestBytesPerSecond));
    return std::min(from + earnedByBytes, now + earnedAhead);
}

double AdmissionRoom::recordOf(const std::string& address, Clock::time_point now) const
{
    const auto found = m_records.find(address);
    if (found == m_records.end())
        return 0;
    const double record = heldBy(found->second, now);
    return record > recordCounts ? record : 0;
}

double AdmissionRoom::heldBy(const Record& record, Clock::time_point now)
{
    const Seconds since = now - record.at;
    return record.held * std::exp(-since / recordFades);
}

void AdmissionRoom::addPlaceHeld(const Waiting& waiting, Clock::time_point now, Seconds least)
{
    const std::string& address = waiting.address;
    auto found = m_records.find(address);
    if (found == m_records.end()) {
        if (m_records.size() >= recordsKept) {
            for (auto each = m_records.begin(); each != m_records.end();)
                each = forgettable(each->second, now) ? m_records.erase(each) : std::next(each);
        }
        if (m_records.size() >= recordsKept)
            return;
        found = m_records.emplace(address, Record{0, now, std::nullopt}).first;
    }
    Record& record = found->second;
    record.held = heldBy(record, now) + std::max(least, Seconds(now - waiting.entered)).count();
    record.at = now;
}

// Faded, and not cleared lately: when it was cleared must outlive the record, or a flood from many
// addresses could push it out and have it cleared again.
bool AdmissionRoom::forgettable(const Record& record, Clock::time_point now)
{
    const bool faded = heldBy(record, now) < recordForgotten;
    return faded && !(record.cleared && now - *record.cleared < recordFades);
}

std::size_t AdmissionRoom::holds(const std::string& address) const
{
    const auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? 0 : found->second.size();
}

// A request on its way that gives way so that an address holding fewer gets a place did nothing
// wrong. Where two addresses trade places at the edge of their shares (the one giving way would then
// hold no more than the newcomer's), it counts as any other: else connections that look like
// requests on their way for a few seconds could trade places among a flood's addresses for
// nothing, while a site's connections, silent before their requests, earned what pushed them out.
bool AdmissionRoom::spared(const Waiting& waiting, const std::string& newcomer, Clock::time_point now) const
{
    return isComing(waiting, now) && holds(waiting.address) > holds(newcomer) + 2;
}

AdmissionRoom::GaveWay AdmissionRoom::shut(std::uint64_t id, const std::string& newcomer, Clock::time_point now)
{
    const auto waiting = m_waiting.find(id);
    const GaveWay gone{waiting->second.address,
                       std::chrono::duration_cast<std::chrono::milliseconds>(now - waiting->second.entered),
                       waiting->second.holder};
    // Whatever the rule, the place it held without a request counts, and at least a second of it:
    // another needed that place. A flood that reconnects at once, pushed out for its share over and
    // over after moments, so earns a record as one held long does.
    if (!spared(waiting->second, newcomer, now))
        addPlaceHeld(waiting->second, now, leastHeldGivingWay);
    // Its holder wakes on the end and closes it (see leave()).
    ::shutdown(waiting->second.socket, SHUT_RDWR);
    m_unclosed.insert(id);
    forget(waiting);
    return gone;
}

std::optional<AdmissionRoom::GaveWay> AdmissionRoom::endLingering()
{
    if (m_lingering.empty())
        return std::nullopt;
    const auto first = m_lingering.begin();
    ::shutdown(first->second, SHUT_RDWR);
    m_unclosed.insert(first->first);
    m_lingering.erase(first);
    return GaveWay{{}, {}, {}, true};
}

void AdmissionRoom::forget(std::map<std::uint64_t, Waiting>::iterator waiting)
{
    const auto address = m_byAddress.find(waiting->second.address);
    address->second.erase(waiting->first);
    if (address->second.empty())
        m_byAddress.erase(address);
    m_byOverdue.erase({waiting->second.overdue, waiting->first});
    m_waiting.erase(waiting);
}
