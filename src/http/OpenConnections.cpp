#include "http/OpenConnections.h"

#include <QtGlobal>

#include <utility>

namespace Http {

OpenConnections::OpenConnections(int maxConnections, int maxPerAddress)
    : m_maxConnections(maxConnections), m_maxPerAddress(qBound(1, maxPerAddress, qMax(1, maxConnections / 2)))
{
}

OpenConnections::Admitted OpenConnections::admit(const QString& address, QObject* home, Room room,
                                                 Clock::time_point now)
{
    QMutexLocker lock(&m_mutex);
    const bool addressFull = !address.isEmpty() && m_perAddress.value(address) >= m_maxPerAddress;
    const bool serverFull = m_total >= m_maxConnections;
    Admitted admitted;
    if (addressFull || serverFull || room != Room::Plenty) {
        if (const quint64 yielding = yieldingFor(address, addressFull, now)) {
            Entry& entry = m_entries[yielding];
            entry.givingWay = true;
            count(entry, -1);
            admitted.givingWay = GivingWay{yielding, entry.home};
        } else if (addressFull || serverFull || room == Room::Exhausted) {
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
