#include "http/OpenConnections.h"

#include "http/Connection.h"

#include <QList>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace Http {

namespace {

// Every server's count, for room made across them all.
QMutex everyCountMutex;
QList<OpenConnections*> everyCount;

}  // namespace

OpenConnections::OpenConnections(int maxConnections, int maxPerAddress)
    : m_maxConnections(maxConnections), m_maxPerAddress(qBound(1, maxPerAddress, qMax(1, maxConnections / 2)))
{
    QMutexLocker lock(&everyCountMutex);
    everyCount.append(this);
}

OpenConnections::~OpenConnections()
{
    QMutexLocker lock(&everyCountMutex);
    everyCount.removeOne(this);
}

void OpenConnections::closeGivingWay(const GivingWay& givingWay)
{
    QMetaObject::invokeMethod(
        givingWay.home,
        [counts = shared_from_this(), id = givingWay.id] {
            // The count keeps the connection until it ends, on this thread: one gone is not found.
            if (Connection* connection = counts->find(id))
                connection->giveWay();
        },
        Qt::QueuedConnection);
}

bool OpenConnections::makeRoomAnywhere(Clock::time_point now)
{
    // Released after the lock: the last hold on a count ends it, which takes the lock.
    std::vector<std::shared_ptr<OpenConnections>> held;
    QMutexLocker lock(&everyCountMutex);
    OpenConnections* chosen = nullptr;
    int mostIdle = 0;
    for (OpenConnections* counts : std::as_const(everyCount)) {
        // Only a count a server holds makes room: its connections have threads to close them on.
        held.push_back(counts->weak_from_this().lock());
        const int idle = held.back() ? counts->idleCount(now) : 0;
        if (idle > mostIdle) {
            chosen = counts;
            mostIdle = idle;
        }
    }
    if (!chosen)
        return false;
    const std::optional<GivingWay> givingWay = chosen->giveWay(QString(), false, now);
    if (givingWay)
        chosen->closeGivingWay(*givingWay);
    return givingWay.has_value();
}

int OpenConnections::idleCount(Clock::time_point now) const
{
    QMutexLocker lock(&m_mutex);
    int idle = 0;
    for (const Entry& entry : m_entries)
        idle += entry.idle && !entry.givingWay && now - entry.idleSince >= idleBeforeGivingWay ? 1 : 0;
    return idle;
}

std::optional<OpenConnections::GivingWay> OpenConnections::giveWay(const QString& address, bool addressFull,
                                                                   Clock::time_point now)
{
    QMutexLocker lock(&m_mutex);
    return giveWayLocked(address, addressFull, now);
}

std::optional<OpenConnections::GivingWay> OpenConnections::giveWayLocked(const QString& address, bool addressFull,
                                                                         Clock::time_point now)
{
    const quint64 yielding = yieldingFor(address, addressFull, now);
    if (yielding == 0)
        return std::nullopt;
    Entry& entry = m_entries[yielding];
    entry.givingWay = true;
    count(entry, -1);
    return GivingWay{yielding, entry.home};
}

OpenConnections::Admitted OpenConnections::admit(const QString& address, QObject* home, Room room,
                                                 Clock::time_point now)
{
    QMutexLocker lock(&m_mutex);
    const bool addressFull = !address.isEmpty() && m_perAddress.value(address) >= m_maxPerAddress;
    const bool serverFull = m_total >= m_maxConnections;
    Admitted admitted;
    if (addressFull || serverFull || room != Room::Plenty) {
        admitted.givingWay = giveWayLocked(address, addressFull, now);
        if (!admitted.givingWay && (addressFull || serverFull || room == Room::Exhausted)) {
            admitted.admission = addressFull ? Admission::AddressFull
                : serverFull                 ? Admission::ServerFull
                                             : Admission::DescriptorsShort;
            return admitted;
        }
    }
    admitted.id = ++m_lastId;
    const Entry entry{address, home, nullptr, true, false, now};
    m_entries.insert(admitted.id, entry);
    count(entry, 1);
    return admitted;
}

// The longest idle of the address's connections when it holds its share; otherwise of the
// connections of the address holding the most idle ones (of two as many, the one idle longer).
quint64 OpenConnections::yieldingFor(const QString& address, bool addressFull, Clock::time_point now) const
{
    struct Idle {
        int count = 0;
        quint64 longest = 0;
        Clock::time_point since;
    };
    QHash<QString, Idle> idle;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const Entry& entry = it.value();
        if (!entry.idle || entry.givingWay || now - entry.idleSince < idleBeforeGivingWay
            || (addressFull && entry.address != address))
            continue;
        Idle& held = idle[entry.address];
        if (held.count++ == 0 || entry.idleSince < held.since) {
            held.longest = it.key();
            held.since = entry.idleSince;
        }
    }
    const Idle* chosen = nullptr;
    for (const Idle& held : std::as_const(idle)) {
        if (!chosen || held.count > chosen->count || (held.count == chosen->count && held.since < chosen->since))
            chosen = &held;
    }
    return chosen ? chosen->longest : 0;
}

void OpenConnections::attach(quint64 id, Connection* connection)
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_entries.find(id);
    if (entry != m_entries.end())
        entry->connection = connection;
}

Connection* OpenConnections::find(quint64 id) const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.value(id).connection;
}

void OpenConnections::setIdle(quint64 id, bool idle, Clock::time_point now)
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end())
        return;
    entry->idle = idle;
    if (idle)
        entry->idleSince = now;
}

void OpenConnections::stay(quint64 id)
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end() || !entry->givingWay)
        return;
    entry->givingWay = false;
    entry->idle = false;
    count(*entry, 1);
}

void OpenConnections::release(quint64 id)
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end())
        return;
    if (!entry->givingWay)
        count(*entry, -1);
    m_entries.erase(entry);
}

int OpenConnections::total() const
{
    QMutexLocker lock(&m_mutex);
    return m_total;
}

void OpenConnections::count(const Entry& entry, int change)
{
    m_total += change;
    if (entry.address.isEmpty())
        return;
    const int held = m_perAddress.value(entry.address) + change;
    if (held > 0)
        m_perAddress.insert(entry.address, held);
    else
        m_perAddress.remove(entry.address);
}

}
