#include "dimse/PortConnections.h"

#include <algorithm>

namespace Dicom {

void PortConnections::setMaxConnections(int count)
{
    m_maxConnections = std::max(1, count);
}

int PortConnections::addressShare() const
{
    return std::clamp(m_maxPerAddress, 1, std::max(1, m_maxConnections / 2));
}

PortConnections::Admission PortConnections::admit(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    AddressCounts& counts = m_perAddress[address];
    if (counts.waiting >= addressShare())
        return Admission::AddressWaitingFull;
    ++counts.waiting;
    if (++counts.held > addressShare())
        return Admission::AddressFull;
    if (m_admitted >= m_maxConnections)
        return Admission::PortFull;
    ++m_admitted;
    return Admission::Admitted;
}

void PortConnections::endWaiting(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.find(address);
    if (counted != m_perAddress.end())
        --counted->second.waiting;
}

void PortConnections::release(const std::string& address, Admission admission)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.find(address);
    if (counted != m_perAddress.end() && --counted->second.held <= 0)
        m_perAddress.erase(counted);
    if (admission == Admission::Admitted)
        --m_admitted;
}

}
