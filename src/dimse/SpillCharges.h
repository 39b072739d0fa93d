#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Dicom {

// What the data sets coming from each address hold in the temporary folder while they come and
// wait for their place, so that a few addresses can't fill it for the others: an address holds at
// most `perAddressFactor` times the bound of one data set. Thread-safe.
class SpillCharges {
public:
    static constexpr std::uint64_t perAddressFactor = 4;

    // The process's charges.
    static SpillCharges& process();

    // Charges the address `bytes` more; false, charging nothing, when that passes its bound.
    bool charge(const std::string& address, std::uint64_t bytes);
    void refund(const std::string& address, std::uint64_t bytes);
    // What the address holds now.
    std::uint64_t charged(const std::string& address) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_charged;
};

}
