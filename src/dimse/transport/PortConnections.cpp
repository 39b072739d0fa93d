/*
 * Keeps held and waiting counts per address, and the port's places, under one mutex. A counted
 * connection goes through admit, endWaiting and release, once each. If takePlace succeeded,
 * release must be told, or the place stays taken.
 */
#include "dimse/transport/PortConnections.h"

#include <algorithm>

namespace Dicom {

void PortConnections::setMaxConnections(int count)
{
    m_maxConnections = std::max(1, count);
}

int PortConnections::addressShare() const
{
    // The inner max keeps the upper bound at least 1, as clamp needs: 20 connections give at most
    // 10, a single one gives 1.
    return std::clamp(m_maxPerAddress, 1, std::max(1, m_maxConnections / 2));
}

PortConnections::Admission PortConnections::admit(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.try_emplace(address).first;
    AddressCounts& counts = counted->second;
    if (counts.waiting >= addressShare()) {
        forgetIfUnused(counted);
        return Admission::AddressWaitingFull;
    }
    ++counts.waiting;
    ++counts.held;
    // Compared after counting: with a share of 10, the eleventh is AddressFull yet counted, so it
    // too needs endWaiting and release.
    return counts.held > addressShare() ? Admission::AddressFull : Admission::Admitted;
}

void PortConnections::endWaiting(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.find(address);
    if (counted == m_perAddress.end())
        return;
    --counted->second.waiting;
    forgetIfUnused(counted);
}

bool PortConnections::takePlace()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_places >= m_maxConnections)
        return false;
    ++m_places;
    return true;
}

void PortConnections::release(const std::string& address, bool placeTaken)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto counted = m_perAddress.find(address);
    if (counted != m_perAddress.end()) {
        --counted->second.held;
        forgetIfUnused(counted);
    }
    if (placeTaken)
        --m_places;
}

void PortConnections::forgetIfUnused(std::map<std::string, AddressCounts>::iterator counted)
{
    // Erasing invalidates the iterator, so callers must not use it afterwards.
    if (counted->second.held <= 0 && counted->second.waiting <= 0)
        m_perAddress.erase(counted);
}

}
