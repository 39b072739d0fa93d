#pragma once

#include <cstdint>

struct epoll_event;

namespace Dicom {

// The descriptors one poller watches (epoll), by descriptor. Not thread-safe, but for changes,
// which take effect in a wait on another thread at once.
class EpollSet {
public:
    EpollSet();
    ~EpollSet();
    EpollSet(const EpollSet&) = delete;
    EpollSet& operator=(const EpollSet&) = delete;

    bool valid() const { return m_epoll >= 0; }
    // For its bytes, level-triggered.
    bool watch(int descriptor);
    bool watch(int descriptor, std::uint32_t events);
    bool change(int descriptor, std::uint32_t events);
    void unwatch(int descriptor);
    // The descriptors ready within the time-out (in each event's data.fd), at most `most`: their
    // count, -1 when the wait failed.
    int wait(epoll_event* events, int most, int timeoutMs);

private:
    bool control(int operation, int descriptor, std::uint32_t events);

    const int m_epoll;
};

}
