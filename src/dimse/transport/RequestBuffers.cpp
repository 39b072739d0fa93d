#include "dimse/transport/RequestBuffers.h"

#include <algorithm>
#include <utility>

namespace Dicom {

RequestBuffers::RequestBuffers(std::size_t bound, std::size_t headRoom, std::size_t headBytes,
                               std::function<Clock::time_point()> now)
    : m_bound(bound), m_headRoom(headRoom), m_headBytes(headBytes), m_now(std::move(now))
{
}

RequestBuffers& RequestBuffers::process()
{
    static RequestBuffers buffers(processBound, processHeadRoom, processHeadBytes);
    return buffers;
}

std::uint64_t RequestBuffers::enter(const Holder& holder)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_held.emplace(++m_lastId, Held{holder});
    ++m_buffersOf[holder.address];
    return m_lastId;
}

void RequestBuffers::leave(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_held.find(id);
    if (found == m_held.end())
        return;
    Held& held = found->second;
    if (held.givingWayFor && held.bytes > 0 && m_buffersOf.count(*held.givingWayFor) > 0) {
        Claim& claim = m_claims[*held.givingWayFor];
        claim.bytes += held.bytes;
        claim.until = m_now() + claimTime;
    }
    const std::string address = held.holder.address;
    count(held, 0);
    m_held.erase(found);
    if (--m_buffersOf[address] == 0) {
        m_buffersOf.erase(address);
        m_claims.erase(address);
    }
}

bool RequestBuffers::reserve(std::uint64_t id, std::size_t size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Held& held = m_held.at(id);
    const std::size_t bytes = held.bytes + size;
    const std::size_t beyondHeads = m_beyondHeads - beyondHead(held.bytes) + beyondHead(bytes);
    // Room kept for others counts as taken, by heads and by the bytes beyond them alike.
    const std::size_t claimed = claimedByOthers(held.holder.address);
    if (m_bytes + size + claimed > m_bound || beyondHeads + m_headRoom + claimed > m_bound)
        return false;
    takeClaim(held.holder.address, size);
    count(held, bytes);
    return true;
}

void RequestBuffers::giveBack(std::uint64_t id, std::size_t size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Held& held = m_held.at(id);
    count(held, held.bytes - std::min(size, held.bytes));
}

// The room of a buffer that gives way comes back only once its holder closes it: meanwhile no other
// gives way for the same address, or a reader's wait would push out one buffer after another.
std::optional<AdmissionRoom::GaveWay> RequestBuffers::makeRoom(const std::string& reader, std::size_t starved)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (served(reader, starved))
        return std::nullopt;
    for (const std::string& giver : holdingMore(reader)) {
        if (std::optional<AdmissionRoom::GaveWay> gone = giveWayOf(giver, reader))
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
    m_bytes = m_bytes - held.bytes + bytes;
    m_beyondHeads = m_beyondHeads - beyondHead(held.bytes) + beyondHead(bytes);
    std::size_t& ofAddress = m_byAddress[held.holder.address];
    ofAddress = ofAddress - held.bytes + bytes;
    if (ofAddress == 0)
        m_byAddress.erase(held.holder.address);
    held.bytes = bytes;
}

std::size_t RequestBuffers::holds(const std::string& address) const
{
    const auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? 0 : found->second;
}

bool RequestBuffers::served(const std::string& reader, std::size_t starved) const
{
    const auto claim = m_claims.find(reader);
    const bool claimed = claim != m_claims.end() && claim->second.bytes > 0 && claim->second.until > m_now();
    const auto givingWay = std::count_if(m_held.begin(), m_held.end(), [&reader](const auto& each) {
        return each.second.givingWayFor == reader && each.second.bytes > 0;
    });
    return std::size_t(givingWay) + (claimed ? 1 : 0) >= starved;
}

std::size_t RequestBuffers::claimedByOthers(const std::string& address)
{
    const Clock::time_point now = m_now();
    std::size_t claimed = 0;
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

void RequestBuffers::takeClaim(const std::string& address, std::size_t bytes)
{
    const auto claim = m_claims.find(address);
    if (claim != m_claims.end())
        claim->second.bytes -= std::min(bytes, claim->second.bytes);
}

std::vector<std::string> RequestBuffers::holdingMore(const std::string& reader) const
{
    // A head beyond: addresses holding about as much (floods of heads of one size) do not make each
    // other give way at every turn.
    const std::size_t readerHolds = holds(reader) + m_headBytes;
    std::vector<std::pair<std::size_t, std::string>> more;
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

std::optional<AdmissionRoom::GaveWay> RequestBuffers::giveWayOf(const std::string& giver, const std::string& reader)
{
    for (auto& [id, held] : m_held) {
        const Holder& holder = held.holder;
        if (holder.address != giver || holder.room == nullptr || held.bytes == 0 || held.givingWayFor)
            continue;
        std::optional<AdmissionRoom::GaveWay> gone = holder.room->giveWayFor(holder.roomId, reader);
        if (gone) {
            held.givingWayFor = reader;
            return gone;
        }
    }
    return std::nullopt;
}

}
