#include "dimse/WaitingRoom.h"

#include "dimse/ConnectionLog.h"
#include "dimse/SocketOptions.h"

#include "core/FileDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Dicom {

namespace {

using Admission = PortConnections::Admission;

constexpr int maxEvents = 64;
// Accepts in one turn, so that a burst of newcomers does not hold back the first bytes of others.
constexpr int acceptsPerTurn = 64;
// How often deadlines are looked at while connections wait or are read, and at most how long the
// poller sleeps otherwise.
constexpr int deadlineTickMs = 250;
constexpr int idleTickMs = 1000;

std::string peerAddress(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address.ss_family == AF_INET6
        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    return inet_ntop(address.ss_family, raw, text, sizeof text) ? std::string(text) : std::string("?");
}

// Whole seconds left until the deadline, at least one.
int secondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return std::max<int>(1, static_cast<int>(left.count()));
}

}

WaitingRoom::WaitingRoom(const QString& serviceName, PortConnections& connections, HandOver handOver)
    : m_serviceName(serviceName),
      m_connections(connections),
      m_handOver(std::move(handOver)),
      m_poller(::epoll_create1(EPOLL_CLOEXEC)),
      m_wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WaitingRoom::~WaitingRoom()
{
    if (m_poller >= 0)
        ::close(m_poller);
    if (m_wakeUp >= 0)
        ::close(m_wakeUp);
}

void WaitingRoom::setRequestTimeouts(int seconds, int refusedSeconds)
{
    m_requestTimeout = std::chrono::seconds(seconds);
    m_refusedRequestTimeout = std::chrono::seconds(refusedSeconds);
}

void WaitingRoom::stop()
{
    m_stopRequested = true;
    if (m_wakeUp >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeUp, &one, sizeof one);
    }
}

bool WaitingRoom::run(int listeningSocket)
{
    m_listeningSocket = listeningSocket;
    // Accepting drains the queue until the system says it is empty.
    const int flags = ::fcntl(listeningSocket, F_GETFL);
    if (m_poller < 0 || m_wakeUp < 0 || flags < 0 || ::fcntl(listeningSocket, F_SETFL, flags | O_NONBLOCK) != 0
        || !watch(m_wakeUp))
        return false;
    resumeAccepting();
    epoll_event events[maxEvents];
    while (!m_stopRequested) {
        const int count = ::epoll_wait(m_poller, events, maxEvents, pollTimeoutMs());
        for (int each = 0; each < count && !m_stopRequested; ++each) {
            const int socket = events[each].data.fd;
            if (socket == m_wakeUp)
                continue;
            if (socket == m_listeningSocket)
                acceptAll();
            else
                arrived(socket);
        }
        if (!m_accepting && Clock::now() >= m_acceptPausedUntil)
            resumeAccepting();
        retryDeferred();
        expire();
    }
    closeEverything();
    return true;
}

bool WaitingRoom::watch(int socket)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = socket;
    return ::epoll_ctl(m_poller, EPOLL_CTL_ADD, socket, &event) == 0;
}

void WaitingRoom::unwatch(int socket)
{
    ::epoll_ctl(m_poller, EPOLL_CTL_DEL, socket, nullptr);
}

void WaitingRoom::pauseAccepting()
{
    unwatch(m_listeningSocket);
    m_accepting = false;
    m_acceptPausedUntil = Clock::now() + std::chrono::milliseconds(retryPauseMs);
}

void WaitingRoom::resumeAccepting()
{
    m_accepting = watch(m_listeningSocket);
    if (!m_accepting)
        m_acceptPausedUntil = Clock::now() + std::chrono::milliseconds(retryPauseMs);
}

void WaitingRoom::acceptAll()
{
    for (int accepted = 0; accepted < acceptsPerTurn; ++accepted) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int socket = ::accept4(m_listeningSocket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (socket >= 0) {
            admit(socket, peerAddress(address));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors or memory: the connections queue in the system meanwhile.
        logClosed(m_acceptFailed, serviceLine(m_serviceName, ": cannot accept a connection: ", errno));
        pauseAccepting();
        return;
    }
}

void WaitingRoom::admit(int socket, const std::string& address)
{
    const PortConnections::Accepted accepted = m_connections.admit(
        address, socket,
        FileDescriptors::nearLimit(descriptorsPerWaiting + handOversKeptFree * descriptorsPerHandOver));
    if (accepted.gaveWay)
        closeGaveWay(*accepted.gaveWay, address);
    if (accepted.admission == Admission::AddressWaitingFull) {
        ::close(socket);
        logClosed(m_closedAddressWaitingFull,
                  serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address),
                              " closed: the address already has ", m_connections.addressShare(),
                              " connections waiting for their association request"));
        return;
    }
    if (accepted.admission == Admission::RoomFull) {
        ::close(socket);
        logClosed(m_closedRoomFull,
                  serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address),
                              " closed: the process nears its limit of ", FileDescriptors::limit(), " open files"));
        return;
    }
    const auto timeout = accepted.admission == Admission::Admitted ? m_requestTimeout : m_refusedRequestTimeout;
    const Waiting waiting{{socket, address, accepted.admission, 0}, accepted.id, Clock::now() + timeout};
    if (!watch(socket)) {
        closeWaiting(waiting, true);
        return;
    }
    m_waiting.emplace(socket, waiting);
    // A peer that speaks at once has often sent its request by now: it needs no turn of the poller.
    char byte = 0;
    if (::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        arrived(socket);
}

void WaitingRoom::closeGaveWay(const PortConnections::GaveWay& gone, const std::string& newcomer)
{
    // PortConnections no longer counts it.
    unwatch(gone.socket);
    m_waiting.erase(gone.socket);
    ::close(gone.socket);
    logClosed(m_closedToMakeRoom,
              serviceLine(m_serviceName, ": connection from ", QString::fromStdString(gone.address), " closed after ",
                          qint64(gone.waited.count()), " ms without an association request, to make room for one from ",
                          QString::fromStdString(newcomer)));
}

void WaitingRoom::arrived(int socket)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    const Waiting waiting = found->second;
    m_waiting.erase(found);
    unwatch(socket);
    // From now on it never gives way.
    m_connections.endWaiting(waiting.connection.address, waiting.waitingId);
    if (closedSilently(socket)) {
        closeWaiting(waiting, false);
        return;
    }
    if (!handOver(waiting))
        m_deferred.push_back(waiting);
}

bool WaitingRoom::closedSilently(int socket)
{
    char byte = 0;
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool WaitingRoom::handOver(const Waiting& waiting)
{
    if (FileDescriptors::nearLimit(descriptorsPerHandOver))
        return false;
    ArrivedConnection connection = waiting.connection;
    {
        const std::lock_guard<std::mutex> lock(m_readingMutex);
        connection.id = ++m_lastReadingId;
        m_reading.emplace(connection.id, Reading{SocketDuplicate(connection.socket), waiting.deadline});
    }
    // Each read of the request waits no longer than what is left; the deadline bounds them all.
    setReadTimeout(connection.socket, secondsUntil(waiting.deadline));
    m_handOver(connection);
    return true;
}

void WaitingRoom::retryDeferred()
{
    if (m_deferred.empty())
        return;
    const auto now = Clock::now();
    std::vector<Waiting> still;
    for (const Waiting& waiting : m_deferred) {
        if (now >= waiting.deadline)
            closeWaiting(waiting, false);
        else if (!handOver(waiting))
            still.push_back(waiting);
    }
    m_deferred = std::move(still);
}

void WaitingRoom::expire()
{
    const auto now = Clock::now();
    for (auto each = m_waiting.begin(); each != m_waiting.end();) {
        if (now < each->second.deadline) {
            ++each;
            continue;
        }
        const Waiting waiting = each->second;
        each = m_waiting.erase(each);
        unwatch(waiting.connection.socket);
        closeWaiting(waiting, true);
        const auto timeout
            = waiting.connection.admission == Admission::Admitted ? m_requestTimeout : m_refusedRequestTimeout;
        logClosed(m_closedSilent,
                  serviceLine(m_serviceName, ": connection from ", QString::fromStdString(waiting.connection.address),
                              " closed: no association request within ", qint64(timeout.count()), " s"));
    }
    const std::lock_guard<std::mutex> lock(m_readingMutex);
    for (auto each = m_reading.begin(); each != m_reading.end();) {
        if (now < each->second.deadline) {
            ++each;
            continue;
        }
        each->second.duplicate.stopReading();
        each = m_reading.erase(each);
    }
}

void WaitingRoom::requestRead(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_readingMutex);
    m_reading.erase(id);
}

void WaitingRoom::closeWaiting(const Waiting& waiting, bool stillWaiting)
{
    if (stillWaiting)
        m_connections.endWaiting(waiting.connection.address, waiting.waitingId);
    m_connections.release(waiting.connection.address, false);
    ::close(waiting.connection.socket);
}

void WaitingRoom::closeEverything()
{
    for (const auto& [socket, waiting] : m_waiting)
        closeWaiting(waiting, true);
    m_waiting.clear();
    for (const Waiting& waiting : m_deferred)
        closeWaiting(waiting, false);
    m_deferred.clear();
    const std::lock_guard<std::mutex> lock(m_readingMutex);
    for (const auto& [id, reading] : m_reading)
        reading.duplicate.stopReading();
    m_reading.clear();
}

int WaitingRoom::pollTimeoutMs()
{
    if (!m_deferred.empty() || !m_accepting)
        return retryPauseMs;
    const std::lock_guard<std::mutex> lock(m_readingMutex);
    return m_waiting.empty() && m_reading.empty() ? idleTickMs : deadlineTickMs;
}

void WaitingRoom::logClosed(ThrottledCount& count, const QString& line)
{
    logThrottled(count, line);
}

}
