#include "SilentConnectionFlood.h"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int connectWaitSeconds = 2;

}  // namespace

SilentConnectionFlood::SilentConnectionFlood(quint16 port, const QString& from, int perSecond)
    : m_thread([this, port, from, perSecond] { run(port, from, perSecond); })
{
}

SilentConnectionFlood::~SilentConnectionFlood()
{
    stop();
}

bool SilentConnectionFlood::allowOpenFiles(long count)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const auto wanted = static_cast<rlim_t>(count);
    if (limit.rlim_cur >= wanted)
        return true;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

void SilentConnectionFlood::stop()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int socket : m_sockets)
        ::close(socket);
    m_sockets.clear();
}

void SilentConnectionFlood::run(quint16 port, const QString& from, int perSecond)
{
    const auto interval = std::chrono::microseconds(1000000 / perSecond);
    auto next = std::chrono::steady_clock::now();
    while (!m_stopping) {
        dropClosed();
        if (openOne(port, from))
            ++m_opened;
        next += interval;
        std::this_thread::sleep_until(next);
    }
}

// A blocking connect: the kernel completes it whether or not the server has accepted yet.
bool SilentConnectionFlood::openOne(quint16 port, const QString& from)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        return false;
    // A port that accepts nothing more has its queue full: the connect then ends after this
    // rather than after the system's minutes of retries, and the flood can be stopped.
    const timeval connectWait{connectWaitSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof connectWait);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.toLatin1().constData(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(socket);
        return false;
    }
    m_sockets.push_back(socket);
    return true;
}

// The server sends a silent peer nothing: a readable connection is one it closed.
void SilentConnectionFlood::dropClosed()
{
    std::vector<pollfd> watched;
    for (int socket : m_sockets)
        watched.push_back({socket, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), 0) <= 0)
        return;
    for (const pollfd& each : watched) {
        if (each.revents == 0)
            continue;
        ::close(each.fd);
        m_sockets.erase(std::find(m_sockets.begin(), m_sockets.end(), each.fd));
        ++m_closedByServer;
    }
}
