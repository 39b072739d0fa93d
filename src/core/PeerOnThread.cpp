/*
 * Keeps one peer per thread in a thread-local slot. A scope swaps its values in and puts the
 * former ones back, so scopes must end on their own thread, innermost first.
 */
#include "core/PeerOnThread.h"

#include <utility>

namespace {

struct ThreadPeer {
    std::string address;
    SharedRoom::GiveWay giveWay;
};

ThreadPeer& current()
{
    thread_local ThreadPeer peer;
    return peer;
}

}  // namespace

PeerOnThread::PeerOnThread(std::string address, SharedRoom::GiveWay giveWay)
    : m_before(std::exchange(current().address, std::move(address))),
      m_giveWayBefore(std::exchange(current().giveWay, std::move(giveWay)))
{
}

PeerOnThread::~PeerOnThread()
{
    current().address = std::move(m_before);
    current().giveWay = std::move(m_giveWayBefore);
}

// Refers to the thread's slot, so the text changes as scopes begin and end.
const std::string& PeerOnThread::address()
{
    return current().address;
}

const SharedRoom::GiveWay& PeerOnThread::giveWay()
{
    return current().giveWay;
}
