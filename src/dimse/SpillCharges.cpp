#include "dimse/SpillCharges.h"

#include "dimse/MessageGuard.h"

namespace Dicom {

SpillCharges& SpillCharges::process()
{
    static SpillCharges charges;
    return charges;
}

bool SpillCharges::charge(const std::string& address, std::uint64_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::uint64_t& charged = m_charged[address];
    if (charged + bytes > MessageGuard::dataSetLimit() * perAddressFactor) {
        if (charged == 0)
            m_charged.erase(address);
        return false;
    }
    charged += bytes;
    return true;
}

void SpillCharges::refund(const std::string& address, std::uint64_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_charged.find(address);
    if (found == m_charged.end())
        return;
    found->second -= std::min(found->second, bytes);
    if (found->second == 0)
        m_charged.erase(found);
}

std::uint64_t SpillCharges::charged(const std::string& address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_charged.find(address);
    return found == m_charged.end() ? 0 : found->second;
}

}
