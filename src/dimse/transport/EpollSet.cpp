/*
 * Owns one epoll instance from creation to close: descriptors are added, changed and removed
 * through epoll_ctl, and wait hands back those that are ready.
 */
#include "dimse/transport/EpollSet.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace Dicom {

// A failed creation leaves -1, so valid has to be asked before the set is relied on.
EpollSet::EpollSet() : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
}

EpollSet::~EpollSet()
{
    if (valid())
        ::close(m_epoll);
}

bool EpollSet::watch(int descriptor)
{
    // EPOLLRDHUP also reports a peer that has closed its sending side.
    return watch(descriptor, EPOLLIN | EPOLLRDHUP);
}

bool EpollSet::watch(int descriptor, std::uint32_t events)
{
    return control(EPOLL_CTL_ADD, descriptor, events);
}

bool EpollSet::change(int descriptor, std::uint32_t events)
{
    // The new events replace the old ones; they are not added to them.
    return control(EPOLL_CTL_MOD, descriptor, events);
}

void EpollSet::unwatch(int descriptor)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
}

int EpollSet::wait(epoll_event* events, int most, int timeoutMs)
{
    // The wait also gives -1 when a signal interrupts it (EINTR); a time-out of -1 waits without
    // limit.
    return ::epoll_wait(m_epoll, events, most, timeoutMs);
}

bool EpollSet::control(int operation, int descriptor, std::uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = descriptor;
    return ::epoll_ctl(m_epoll, operation, descriptor, &event) == 0;
}

}
