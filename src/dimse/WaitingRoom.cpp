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
#include <poll.h>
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

// The next connection of the listening socket, with its peer's address; -1 (errno set) when none
// could be taken.
int acceptConnection(int listeningSocket, std::string& address)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int socket = ::accept4(listeningSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (socket >= 0)
        address = peerAddress(peer);
    return socket;
}

// Whole seconds left until the deadline, at least one.
int secondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return std::max<int>(1, static_cast<int>(left.count()));
}

}

WaitingRoom::WaitingRoom(const QString& serviceName, PortConnections& connections, WaitingSockets& room,
                         HandOver handOver)
    : m_serviceName(serviceName),
      m_connections(connections),
      m_room(room),
      m_handOver(std::move(handOver)),
      m_poller(::epoll_create1(EPOLL_CLOEXEC)),
      m_wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_given(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WaitingRoom::~WaitingRoom()
{
    for (const int descriptor : {m_poller, m_wakeUp, m_given}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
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
    if (m_poller < 0 || m_wakeUp < 0 || m_given < 0 || flags < 0
        || ::fcntl(listeningSocket, F_SETFL, flags | O_NONBLOCK) != 0 || !watch(m_wakeUp) || !watch(m_given))
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_acceptMutex);
        m_running = true;
        watchListenerAsDue(lock);
    }
    epoll_event events[maxEvents];
    while (!m_stopRequested) {
        const int count = ::epoll_wait(m_poller, events, maxEvents, pollTimeoutMs());
        for (int each = 0; each < count && !m_stopRequested; ++each) {
            const int socket = events[each].data.fd;
            if (socket == m_wakeUp)
                continue;
            if (socket == m_given)
                takeGivenConnections();
            else if (socket == m_listeningSocket)
                acceptAll();
            else
                arrived(socket);
        }
        resumeAcceptingWhenDue();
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

// The poller accepts unless a task does, the system refused an accept a moment ago, or the room
// ended. epoll_ctl takes effect in the poller's wait at once, so a task never has to wake it.
void WaitingRoom::watchListenerAsDue(const std::lock_guard<std::mutex>& lock)
{
    const bool due = m_running && !m_leading && !m_acceptPaused;
    if (due == m_listenerWatched)
        return;
    m_listenerWatched = due ? watch(m_listeningSocket) : (unwatch(m_listeningSocket), false);
    // Tried again after the pause.
    if (due && !m_listenerWatched)
        pauseFor(lock);
}

void WaitingRoom::pauseFor(const std::lock_guard<std::mutex>&)
{
    m_acceptPaused = true;
    m_acceptPausedUntil = Clock::now() + std::chrono::milliseconds(retryPauseMs);
}

void WaitingRoom::pauseAccepting()
{
    const std::lock_guard<std::mutex> lock(m_acceptMutex);
    pauseFor(lock);
    watchListenerAsDue(lock);
}

void WaitingRoom::resumeAcceptingWhenDue()
{
    const std::lock_guard<std::mutex> lock(m_acceptMutex);
    if (!m_acceptPaused || Clock::now() < m_acceptPausedUntil)
        return;
    m_acceptPaused = false;
    watchListenerAsDue(lock);
}

void WaitingRoom::setLeading(bool leading)
{
    const std::lock_guard<std::mutex> lock(m_acceptMutex);
    m_leading = leading;
    watchListenerAsDue(lock);
}

void WaitingRoom::acceptAll()
{
    for (int accepted = 0; accepted < acceptsPerTurn; ++accepted) {
        std::string address;
        const int socket = acceptConnection(m_listeningSocket, address);
        if (socket >= 0) {
            if (const std::optional<Waiting> waiting = admit(socket, address))
                wait(*waiting);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors or memory: the connections queue in the system meanwhile.
        logThrottled(m_acceptFailed, serviceLine(m_serviceName, ": cannot accept a connection: ", errno));
        pauseAccepting();
        return;
    }
}

// Any thread: counts a connection just accepted, or closes it at once.
std::optional<WaitingRoom::Waiting> WaitingRoom::admit(int socket, const std::string& address)
{
    const Admission admission = m_connections.admit(address);
    if (admission == Admission::AddressWaitingFull) {
        ::close(socket);
        logThrottled(m_closedAddressWaitingFull,
                     serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address),
                                 " closed: the address already has ", m_connections.addressShare(),
                                 " connections waiting for their association request"));
        return std::nullopt;
    }
    const WaitingSockets::Entered entered
        = m_room.enter(address, socket,
                       FileDescriptors::nearLimit(descriptorsPerWaiting + handOversKeptFree * descriptorsPerHandOver));
    if (entered.gaveWay)
        logGaveWay(*entered.gaveWay, address);
    if (entered.id == 0) {
        m_connections.endWaiting(address);
        m_connections.release(address, false);
        ::close(socket);
        logThrottled(m_closedRoomFull,
                     serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address),
                                 " closed: the process nears its limit of ", FileDescriptors::limit(), " open files"));
        return std::nullopt;
    }
    const auto timeout = admission == Admission::Admitted ? m_requestTimeout : m_refusedRequestTimeout;
    return Waiting{{socket, address, admission, 0}, entered.id, Clock::now() + timeout};
}

// On the listener thread: watches the connection until its first bytes come.
void WaitingRoom::wait(const Waiting& waiting)
{
    const int socket = waiting.connection.socket;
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

void WaitingRoom::arrived(int socket)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    const Waiting waiting = found->second;
    m_waiting.erase(found);
    unwatch(socket);
    if (endWait(waiting) == FirstBytes::Came && !handOver(waiting))
        m_deferred.push_back(waiting);
}

// From now on it never gives way. A connection that gave way (shut down by the room) or closed
// without a word is closed.
WaitingRoom::FirstBytes WaitingRoom::endWait(const Waiting& waiting)
{
    const bool stillWaiting = m_room.leave(waiting.waitingId);
    m_connections.endWaiting(waiting.connection.address);
    const FirstBytes outcome = !stillWaiting        ? FirstBytes::GaveWay
        : closedSilently(waiting.connection.socket) ? FirstBytes::Closed
                                                    : FirstBytes::Came;
    if (outcome != FirstBytes::Came)
        closeWaiting(waiting, false);
    return outcome;
}

bool WaitingRoom::closedSilently(int socket)
{
    char byte = 0;
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool WaitingRoom::handOver(const Waiting& waiting)
{
    if (!roomToRead(waiting.connection.address, descriptorsPerHandOver))
        return false;
    m_handOver(beginReading(waiting));
    return true;
}

// Whether a connection whose first bytes came can be read with `descriptors` more. Past the reserve
// silent connections give way to it, as to a newcomer from its address: a peer that speaks is never
// held up by peers that say nothing. Their holders close them within a turn of their waits, while
// the reserve under the limit covers the moment between.
bool WaitingRoom::roomToRead(const std::string& address, long descriptors)
{
    if (!FileDescriptors::nearLimit(descriptors))
        return true;
    for (long made = 0; made < descriptors; ++made) {
        const std::optional<WaitingSockets::GaveWay> gone = m_room.makeRoom(address);
        if (!gone)
            return false;
        logGaveWay(*gone, address);
    }
    return true;
}

ArrivedConnection WaitingRoom::beginReading(const Waiting& waiting)
{
    ArrivedConnection connection = waiting.connection;
    {
        const std::lock_guard<std::mutex> lock(m_readingMutex);
        connection.id = ++m_lastReadingId;
        m_reading.emplace(connection.id, Reading{SocketDuplicate(connection.socket), waiting.deadline});
    }
    // Each read of the request waits no longer than what is left; the deadline bounds them all.
    setReadTimeout(connection.socket, secondsUntil(waiting.deadline));
    return connection;
}

std::optional<ArrivedConnection> WaitingRoom::acceptAndWait(std::chrono::milliseconds wait)
{
    {
        const std::lock_guard<std::mutex> lock(m_acceptMutex);
        if (!m_running || m_leading || m_stopRequested)
            return std::nullopt;
        m_leading = true;
        watchListenerAsDue(lock);
    }
    const std::optional<std::pair<int, std::string>> accepted = acceptWithin(Clock::now() + wait);
    // Admitted before the poller accepts again, so that connections are admitted in the order they
    // came (the share of an address goes to its first ones).
    const std::optional<Waiting> waiting = accepted ? admit(accepted->first, accepted->second) : std::nullopt;
    setLeading(false);
    if (!waiting)
        return std::nullopt;
    pollfd watched[] = {{waiting->connection.socket, POLLIN | POLLRDHUP, 0}, {m_wakeUp, POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(firstBytesWait.count()));
    if (m_stopRequested) {
        closeWaiting(*waiting, true);
        return std::nullopt;
    }
    // Its task is this one: only the duplicate is still to be opened.
    if (ready <= 0 || watched[0].revents == 0 || !roomToRead(waiting->connection.address, 1)) {
        giveToPoller(*waiting);
        return std::nullopt;
    }
    if (endWait(*waiting) != FirstBytes::Came)
        return std::nullopt;
    return beginReading(*waiting);
}

// The next connection on the port, unless the room stops or the time is up first.
std::optional<std::pair<int, std::string>> WaitingRoom::acceptWithin(Clock::time_point until)
{
    while (!m_stopRequested) {
        std::string address;
        const int socket = acceptConnection(m_listeningSocket, address);
        if (socket >= 0)
            return std::make_pair(socket, std::move(address));
        // Any failure but an empty queue (out of descriptors, say) is the poller's to handle.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd watched[] = {{m_listeningSocket, POLLIN, 0}, {m_wakeUp, POLLIN, 0}};
        if (::poll(watched, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            return std::nullopt;
    }
    return std::nullopt;
}

// A connection a task accepted but that did not speak at once: the poller watches it from now on.
void WaitingRoom::giveToPoller(const Waiting& waiting)
{
    {
        const std::lock_guard<std::mutex> lock(m_givenMutex);
        if (!m_stopRequested) {
            m_givenConnections.push_back(waiting);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_given, &one, sizeof one);
            return;
        }
    }
    closeWaiting(waiting, true);
}

void WaitingRoom::takeGivenConnections()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_given, &count, sizeof count);
    std::vector<Waiting> given;
    {
        const std::lock_guard<std::mutex> lock(m_givenMutex);
        given.swap(m_givenConnections);
    }
    for (const Waiting& waiting : given)
        wait(waiting);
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
        logThrottled(m_closedSilent,
                     serviceLine(m_serviceName, ": connection from ",
                                 QString::fromStdString(waiting.connection.address),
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
    if (stillWaiting) {
        m_room.leave(waiting.waitingId);
        m_connections.endWaiting(waiting.connection.address);
    }
    m_connections.release(waiting.connection.address, false);
    ::close(waiting.connection.socket);
}

void WaitingRoom::closeEverything()
{
    {
        const std::lock_guard<std::mutex> lock(m_acceptMutex);
        m_running = false;
        watchListenerAsDue(lock);
    }
    // Connections tasks give from now on they close themselves (see giveToPoller).
    takeGivenConnections();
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
    if (!m_deferred.empty() || acceptPaused())
        return retryPauseMs;
    const std::lock_guard<std::mutex> lock(m_readingMutex);
    return m_waiting.empty() && m_reading.empty() ? idleTickMs : deadlineTickMs;
}

bool WaitingRoom::acceptPaused()
{
    const std::lock_guard<std::mutex> lock(m_acceptMutex);
    return m_acceptPaused;
}

void WaitingRoom::logGaveWay(const WaitingSockets::GaveWay& gone, const std::string& newcomer)
{
    logThrottled(m_closedToMakeRoom,
                 serviceLine(m_serviceName, ": connection from ", QString::fromStdString(gone.address),
                             " closed after ", qint64(gone.waited.count()),
                             " ms without an association request, to make room for one from ",
                             QString::fromStdString(newcomer)));
}

}
