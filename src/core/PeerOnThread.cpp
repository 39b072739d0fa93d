#include "core/PeerOnThread.h"

#include <utility>

namespace {

std::string& current()
{
    thread_local std::string address;
    return address;
}

}  // namespace

PeerOnThread::PeerOnThread(std::string address) : m_before(std::exchange(current(), std::move(address)))
{
}

PeerOnThread::~PeerOnThread()
{
    current() = std::move(m_before);
}

const std::string& PeerOnThread::address()
{
    return current();
}
