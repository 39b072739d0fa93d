#pragma once

#include "dimse/transport/RequestWaitLog.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Dicom {

// The waiting connections of a port whose requests found no room in the request buffers. Each
// makes the address holding most of the buffers give way (RequestBuffers::makeRoom), as many as
// its address has requests starved here, and is looked at again once room was given back. On the
// poller's thread.
class StarvedRequests {
public:
    explicit StarvedRequests(RequestWaitLog& log) : m_log(log) { }
    StarvedRequests(const StarvedRequests&) = delete;
    StarvedRequests& operator=(const StarvedRequests&) = delete;

    void add(int socket, const std::string& address);
    // The sockets to look at again, taken, once room was given back since they were last looked
    // at (looked at again at once, a request would find none again and again): a number may be
    // another connection's by now.
    std::vector<int> due();
    void clear() { m_starved.clear(); }

private:
    RequestWaitLog& m_log;
    // Each socket with its address.
    std::vector<std::pair<int, std::string>> m_starved;
    std::uint64_t m_givenBackSeen = 0;
};

}
