#include "SilentConnectionFlood.h"

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentConnectionFlood::SilentConnectionFlood(quint16 port, const QString& from, int perSecond)
    : m_thread([this, port, from, perSecond] { run(port, from, perSecond); })
{
}

SilentConnectionFlood::~SilentConnectionFlood()
{
    stop();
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
