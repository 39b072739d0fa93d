#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Dicom {

// The files in the temporary folder that data sets coming from each address hold while they come
// and wait for their place, so that a few addresses can't fill the folder, or use up the process's
// descriptors, for the others: an address holds at most `perAddress` at once, each at most the
// bound of one data set. A data set that would hold one more waits for one of its address's own to
// go (its peer held back by TCP), so that an address's data sets come in turn rather than all fail.
// Thread-safe.
class SpillCharges {
public:
    static constexpr int perAddress = 4;
    static constexpr std::chrono::milliseconds checkInterval{100};

    // The process's charges.
    static SpillCharges& process();

    // Takes a file for the address once it holds fewer than perAddress, waiting up to `wait`; the
    // wait ends early, without a file, once `abandoned` says so (checked every checkInterval).
    bool take(const std::string& address, std::chrono::milliseconds wait, const std::function<bool()>& abandoned);
    void give(const std::string& address);
    // The files the address holds now.
    int held(const std::string& address) const;

private:
    int heldLocked(const std::string& address) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_given;
    std::map<std::string, int> m_held;
};

}
