#pragma once

#include "dimse/transport/SocketDuplicate.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace Dicom {

// The deadlines of the connections whose requests tasks are reading: one still read at its
// deadline (or at a stop) is shut, through a duplicate of its socket held only while it is read, so
// that it is certainly the same connection. Thread-safe.
class ReadingDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    ReadingDeadlines() = default;
    ReadingDeadlines(const ReadingDeadlines&) = delete;
    ReadingDeadlines& operator=(const ReadingDeadlines&) = delete;

    // What end() takes.
    std::uint64_t begin(int socket, Clock::time_point deadline);
    // The request has been read, or failed: false when its deadline (or a stop) cut it first.
    bool end(std::uint64_t id);
    void expire(Clock::time_point now);
    void stopAll();
    bool empty() const;

private:
    struct Reading {
        SocketDuplicate duplicate;
        Clock::time_point deadline;
    };

    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Reading> m_reading;
    std::uint64_t m_lastId = 0;
};

}
