#include "http/OpenConnections.h"

#include <QtGlobal>

namespace Http {

OpenConnections::OpenConnections(int maxConnections, int maxPerAddress)
    : m_maxConnections(maxConnections), m_maxPerAddress(qBound(1, maxPerAddress, qMax(1, maxConnections / 2)))
{
}

OpenConnections::Admission OpenConnections::admit(const QString& address)
{
    QMutexLocker lock(&m_mutex);
    if (m_total >= m_maxConnections)
        return Admission::ServerFull;
    if (!address.isEmpty()) {
        const int held = m_perAddress.value(address);
        if (held >= m_maxPerAddress)
            return Admission::AddressFull;
        m_perAddress.insert(address, held + 1);
    }
    ++m_total;
    return Admission::Admitted;
}

void OpenConnections::release(const QString& address)
{
    QMutexLocker lock(&m_mutex);
    --m_total;
    if (address.isEmpty())
        return;
    const auto held = m_perAddress.find(address);
    if (held != m_perAddress.end() && --held.value() <= 0)
        m_perAddress.erase(held);
}

int OpenConnections::total() const
{
    QMutexLocker lock(&m_mutex);
    return m_total;
}

}
