#include "dimse/SpillCharges.h"

namespace Dicom {

SpillCharges& SpillCharges::process()
{
    static SpillCharges charges;
    return charges;
}

bool SpillCharges::take(const std::string& address, std::chrono::milliseconds wait,
                        const std::function<bool()>& abandoned)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (heldLocked(address) >= perAddress) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || abandoned())
            return false;
        m_given.wait_until(lock, std::min(until, now + checkInterval));
    }
    ++m_held[address];
    return true;
}

void SpillCharges::give(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_held.find(address);
    if (found == m_held.end())
        return;
    if (--found->second <= 0)
        m_held.erase(found);
    m_given.notify_all();
}

int SpillCharges::held(const std::string& address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return heldLocked(address);
}

int SpillCharges::heldLocked(const std::string& address) const
{
    const auto found = m_held.find(address);
    return found == m_held.end() ? 0 : found->second;
}

}
