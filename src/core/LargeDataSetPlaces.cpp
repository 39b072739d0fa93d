#include "core/LargeDataSetPlaces.h"

#include "core/ThrottledCount.h"
#include "core/logging/LogStream.h"

#include <QString>

#include <algorithm>
#include <tuple>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Bytes in the socket's queue in one direction; 0 when it can't tell.
int queuedBytes(int socket, unsigned long request)
{
    int bytes = 0;
    return ::ioctl(socket, request, &bytes) == 0 ? bytes : 0;
}

}  // namespace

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
    m_dataSets.emplace(id, DataSet{address, socket, peer, socket < 0 ? Turn::Server : Turn::Peer});
    return id;
}

bool LargeDataSetPlaces::take(std::uint64_t id, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const Clock::time_point until = Clock::now() + wait;
    std::optional<GivenUp> givenUp;
    bool taken = false;
    while (true) {
        const auto found = m_dataSets.find(id);
        if (found == m_dataSets.end())
            break;
        const Clock::time_point now = m_now();
        if (m_held >= m_places && !givenUp)
            givenUp = giveUpOverdue(now);
        taken = m_held < m_places && isTurnOf(id);
        if (taken) {
            hold(found->second, now);
            break;
        }
        const Clock::time_point checked = Clock::now();
        if (checked >= until)
            break;
        // Woken by a place given back, or in time to find a holder fallen behind as it falls.
        m_changed.wait_until(lock, std::min(until, checked + checkInterval));
    }
    lock.unlock();
    if (givenUp)
        warnGaveUp(*givenUp);
    return taken;
}

void LargeDataSetPlaces::hold(DataSet& dataSet, Clock::time_point now)
{
    dataSet.holding = true;
    dataSet.overdue = now + slack;
    m_lastTaken[dataSet.address] = ++m_taken;
    ++m_held;
    // Another place may be free, and the next in turn another one.
    m_changed.notify_all();
}

// Each byte earns time, never the time between bytes, and never more than `slack` beyond now: a
// trickle earns less than it waits, and a burst banks nothing for a stall after it. Until now the
// server may have been the delay (reading, handling, answering): then the holder owed nothing.
bool LargeDataSetPlaces::moved(std::uint64_t id, std::size_t bytes, Turn turn)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_dataSets.find(id);
    if (found == m_dataSets.end() || !found->second.holding)
        return false;
    DataSet& dataSet = found->second;
    const Clock::time_point now = m_now();
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(bytes) / peerBytesPerSecond));
    dataSet.overdue = slownessOf(dataSet) ? std::min(dataSet.overdue + earned, now + slack) : now + slack;
    dataSet.turn = turn;
    return true;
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

// The holder that came first of those whose peers fell behind gives its place up; the others whose
// delay is the server's owe nothing from now.
std::optional<LargeDataSetPlaces::GivenUp> LargeDataSetPlaces::giveUpOverdue(Clock::time_point now)
{
    for (auto each = m_dataSets.begin(); each != m_dataSets.end(); ++each) {
        DataSet& dataSet = each->second;
        if (!dataSet.holding)
            continue;
        const std::optional<Slowness> slowness = slownessOf(dataSet);
        if (!slowness)
            dataSet.overdue = now + slack;
        if (!slowness || dataSet.overdue > now)
            continue;
        // Its holder wakes on the end, and its later calls find it gone.
        ::shutdown(dataSet.socket, SHUT_RDWR);
        GivenUp givenUp{dataSet.peer, *slowness};
        const std::string address = dataSet.address;
        m_dataSets.erase(each);
        forgetIfGone(address);
        --m_held;
        m_changed.notify_all();
        return givenUp;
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

void LargeDataSetPlaces::forgetIfGone(const std::string& address)
{
    const bool gone = std::none_of(m_dataSets.begin(), m_dataSets.end(),
                                   [&address](const auto& each) { return each.second.address == address; });
    if (gone)
        m_lastTaken.erase(address);
}

// The server's bytes waiting in the socket for the peer to read them, or none of the peer's waiting
// for the server to read them in the peer's turn.
std::optional<LargeDataSetPlaces::Slowness> LargeDataSetPlaces::slownessOf(const DataSet& dataSet)
{
    if (dataSet.socket < 0)
        return std::nullopt;
    if (queuedBytes(dataSet.socket, TIOCOUTQ) > 0)
        return Slowness::Reading;
    if (dataSet.turn == Turn::Peer && queuedBytes(dataSet.socket, FIONREAD) == 0)
        return Slowness::Sending;
    return std::nullopt;
}

void LargeDataSetPlaces::warnGaveUp(const GivenUp& givenUp)
{
    static ThrottledCount gaveUp;
    const QString line
        = QStringLiteral("DICOM peer %1: association aborted: it held a place of large data sets while %2 slower "
                         "than %3 bytes a second, and another waited for its place")
              .arg(QString::fromStdString(givenUp.peer),
                   givenUp.slowness == Slowness::Reading ? QStringLiteral("reading") : QStringLiteral("sending"))
              .arg(peerBytesPerSecond);
    gaveUp.log([line](long due) { logWarn() << line + ThrottledCount::heldBack(due); });
}
