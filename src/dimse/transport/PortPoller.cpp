#include "dimse/transport/PortPoller.h"

#include "dimse/ConnectionLog.h"
#include "dimse/transport/PlainRequestWait.h"
#include "dimse/SocketOptions.h"

#include "core/FileDescriptors.h"

#include <QScopeGuard>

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
using Leaving = AdmissionRoom::Leaving;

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

// What the upper layer answers a PDU it does not know before an association: an A-ABORT from the
// service provider, reason "unrecognized PDU". What the peer sent is read first (a little of a
// stream at most), so that the close does not reset the connection before the peer reads the answer.
void abortUnrecognised(int socket)
{
    char bytes[4096];
    for (int reads = 0; reads < 16 && ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT) > 0; ++reads) { }
    static const unsigned char abort[] = {0x07, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x01};
    [[maybe_unused]] const ssize_t sent = ::send(socket, abort, sizeof abort, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}

PortPoller::PortPoller(const QString& serviceName, PortConnections& connections, AdmissionRoom& room, HandOver handOver)
    : m_serviceName(serviceName),
      m_connections(connections),
      m_room(room),
      m_handOver(std::move(handOver)),
      m_log(serviceName),
      m_wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_given(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_listener(m_watched),
      m_starved(m_log),
      m_lingering(m_watched, room)
{
}

PortPoller::~PortPoller()
{
    for (const int descriptor : {m_wakeUp, m_given}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void PortPoller::setTls(SSL_CTX* context)
{
    m_tls = context != nullptr ? std::make_unique<TlsRequestWait>(context) : nullptr;
    m_log.setTls(context != nullptr);
}

void PortPoller::setRequestTimeouts(int seconds, int refusedSeconds)
{
    m_requestTimeout = std::chrono::seconds(seconds);
    m_refusedRequestTimeout = std::chrono::seconds(refusedSeconds);
}

void PortPoller::stop()
{
    // A listening socket shut for reading refuses connections at once, before the poller's turn;
    // once only, while run() holds it (its owner closes it only after).
    if (!m_stopRequested.exchange(true)) {
        if (const int listening = m_listeningSocket; listening >= 0)
            ::shutdown(listening, SHUT_RD);
    }
    if (m_wakeUp >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeUp, &one, sizeof one);
    }
}

bool PortPoller::run(int listeningSocket)
{
    m_listeningSocket = listeningSocket;
    const auto forgetListening = qScopeGuard([this] { m_listeningSocket = -1; });
    if (m_stopRequested)
        ::shutdown(listeningSocket, SHUT_RD);
    // Accepting drains the queue until the system says it is empty.
    const int flags = ::fcntl(listeningSocket, F_GETFL);
    if (!m_watched.valid() || m_wakeUp < 0 || m_given < 0 || flags < 0
        || ::fcntl(listeningSocket, F_SETFL, flags | O_NONBLOCK) != 0 || !m_watched.watch(m_wakeUp)
        || !m_watched.watch(m_given))
        return false;
    m_listener.start(listeningSocket);
    epoll_event events[maxEvents];
    while (!m_stopRequested) {
        const int count = m_watched.wait(events, maxEvents, pollTimeoutMs());
        for (int each = 0; each < count && !m_stopRequested; ++each) {
            const int socket = events[each].data.fd;
            if (socket == m_wakeUp)
                continue;
            if (socket == m_given)
                takeGivenConnections();
            else if (socket == m_listeningSocket)
                acceptAll();
            else if (!m_lingering.arrived(socket, events[each].events))
                arrived(socket, events[each].events);
        }
        m_listener.resumeWhenDue();
        retryDeferred();
        retryStarved();
        expire();
    }
    closeEverything();
    return true;
}

std::uint32_t PortPoller::dueEvents(const Waiting& waiting)
{
    const std::shared_ptr<TlsSession>& tls = waiting.connection.tls;
    if (tls != nullptr && tls->wantsWrite())
        return EPOLLOUT | EPOLLRDHUP;
    // A session takes in all the socket holds at each step.
    const bool edge = tls == nullptr && waiting.received > 0;
    return EPOLLIN | EPOLLRDHUP | (edge ? EPOLLET : 0u);
}

void PortPoller::acceptAll()
{
    for (int accepted = 0; accepted < acceptsPerTurn; ++accepted) {
        if (!mayAccept()) {
            m_listener.pause(closingPauseMs);
            return;
        }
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
        m_log.acceptFailed(errno);
        m_listener.pause(ListenerWatch::retryPauseMs);
        return;
    }
}

// Asked before each accept: while a few connections that gave way are still open (the room is
// full), no port accepts, so that the process stays within its reserve line.
bool PortPoller::mayAccept()
{
    return !m_room.closing();
}

// Any thread: counts a connection just accepted, or closes it at once.
std::optional<PortPoller::Waiting> PortPoller::admit(int socket, const std::string& address)
{
    const Admission admission = m_connections.admit(address);
    if (admission == Admission::AddressWaitingFull) {
        ::close(socket);
        m_log.addressWaitingFull(address, m_connections.addressShare());
        return std::nullopt;
    }
    const ArrivedConnection connection{socket, address, admission, 0};
    if (endedWithoutRequest(connection)) {
        closeUnadmitted(connection);
        return std::nullopt;
    }
    // Counted with the connection's own descriptor: once the room is full it comes in only in the
    // place of one that gives way.
    const bool roomFull
        = FileDescriptors::nearLimit(descriptorsPerWaiting + handOversKeptFree * descriptorsPerHandOver);
    const AdmissionRoom::Entered entered = m_room.enter(address, socket, roomFull, m_serviceName.toStdString());
    if (entered.gaveWay)
        m_log.gaveWay(*entered.gaveWay, address);
    if (entered.id == 0) {
        closeUnadmitted(connection);
        m_log.roomFull(address);
        return std::nullopt;
    }
    const auto timeout = admission == Admission::Admitted ? m_requestTimeout : m_refusedRequestTimeout;
    return Waiting{connection, entered.id, Clock::now() + timeout};
}

// A peer that ended (FIN or reset) before its request was whole needs no place: it makes nobody give
// way, and costs no count of the descriptors, however cheaply and often it comes back.
bool PortPoller::endedWithoutRequest(const ArrivedConnection& connection)
{
    pollfd watched{connection.socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0 || (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
        return false;
    const RequestArrival arrival = RequestArrival::of(connection.socket, expected());
    if (requestCame(arrival, connection.socket))
        return false;
    m_log.withoutRequest(connection, arrival);
    return true;
}

void PortPoller::closeUnadmitted(const ArrivedConnection& connection)
{
    m_connections.endWaiting(connection.address);
    m_connections.release(connection.address, false);
    ::close(connection.socket);
}

// On the listener thread: watches the connection until its first message has come.
void PortPoller::wait(const Waiting& waiting)
{
    const int socket = waiting.connection.socket;
    if (!m_watched.watch(socket, dueEvents(waiting))) {
        closeWaiting(waiting, true);
        return;
    }
    m_waiting.watch(waiting);
    if (waiting.connection.taken != nullptr && waiting.connection.taken->starved()) {
        starve(waiting);
        return;
    }
    // A peer that speaks at once has often sent its request by now: it needs no turn of the poller.
    char byte = 0;
    if (::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        arrived(socket, EPOLLIN);
}

void PortPoller::arrived(int socket, std::uint32_t events)
{
    Waiting* const found = m_waiting.find(socket);
    if (found == nullptr)
        return;
    const bool ended = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if (found->connection.tls != nullptr) {
        advanceElsewhere(socket, ended);
        return;
    }
    const RequestArrival arrival
        = m_tls != nullptr ? RequestArrival::of(socket, expected()) : PlainRequestWait::arrival(*found, m_room);
    // On a TLS port a whole first record begins the handshake.
    if (m_tls != nullptr && arrival.whole && !arrival.refused && !arrival.foreign && arrival.received > 0) {
        advanceElsewhere(socket, ended);
        return;
    }
    // A part of it: the rest is awaited, unless the peer is done sending.
    if (!arrival.whole && !ended) {
        Waiting& waiting = *found;
        if (arrival.received > waiting.received && !progressed(waiting, arrival)) {
            const Waiting gone = m_waiting.take(socket);
            m_watched.unwatch(socket);
            closeWaiting(gone, true);
            return;
        }
        if (waiting.connection.taken != nullptr && waiting.connection.taken->starved())
            starve(waiting);
        return;
    }
    const Waiting waiting = m_waiting.take(socket);
    m_watched.unwatch(socket);
    if (endWait(waiting, arrival) == FirstBytes::Came && !handOver(waiting))
        m_waiting.defer(waiting);
}

RequestArrival::Expected PortPoller::expected() const
{
    return m_tls != nullptr ? RequestArrival::Expected::TlsRecord : RequestArrival::Expected::AssociationRequest;
}

RequestArrival PortPoller::arrival(Waiting& waiting, bool& ended)
{
    return m_tls != nullptr ? m_tls->arrival(waiting, ended, m_room) : PlainRequestWait::arrival(waiting, m_room);
}

// The handshake's computing is a worker's; meanwhile the connection is not watched.
void PortPoller::advanceElsewhere(int socket, bool ended)
{
    Waiting waiting = m_waiting.take(socket);
    m_watched.unwatch(socket);
    m_tls->onWorker([this, waiting, ended]() mutable {
        bool over = ended;
        const RequestArrival arrival = m_tls->arrival(waiting, over, m_room);
        giveAdvanced(waiting, arrival, over);
    });
}

void PortPoller::giveAdvanced(const Waiting& waiting, const RequestArrival& arrival, bool ended)
{
    if (!give([&] { m_givenAdvanced.push_back({waiting, arrival, ended}); }))
        closeWaiting(waiting, true);
}

// On the listener thread, once a worker has taken in what came: the connection is watched again,
// or its wait ends.
void PortPoller::settle(Advanced advanced)
{
    Waiting& waiting = advanced.waiting;
    const RequestArrival& arrival = advanced.arrival;
    if (arrival.whole || advanced.ended) {
        if (endWait(waiting, arrival) == FirstBytes::Came && !handOver(waiting))
            m_waiting.defer(waiting);
        return;
    }
    const bool gaveWay = arrival.received > waiting.received
        && !m_room.progressed(waiting.waitingId, arrival.received, arrival.announced);
    waiting.received = std::max(waiting.received, arrival.received);
    const int socket = waiting.connection.socket;
    const bool starved = waiting.connection.tls->starved();
    if (gaveWay || !m_watched.watch(socket, starved ? EPOLLRDHUP : dueEvents(waiting))) {
        closeWaiting(waiting, true);
        return;
    }
    m_waiting.watch(waiting);
    if (starved) {
        m_waiting.starve(socket);
        m_starved.add(socket, waiting.connection.address);
    }
}

void PortPoller::starve(const Waiting& waiting)
{
    const int socket = waiting.connection.socket;
    if (!m_watched.change(socket, EPOLLRDHUP))
        return;
    m_waiting.starve(socket);
    m_starved.add(socket, waiting.connection.address);
}

void PortPoller::retryStarved()
{
    for (const int socket : m_starved.due()) {
        const Waiting* const woken = m_waiting.wake(socket);
        if (woken != nullptr && m_watched.change(socket, dueEvents(*woken)))
            arrived(socket, EPOLLIN);
    }
}

bool PortPoller::requestBegun(const Waiting& waiting)
{
    const std::shared_ptr<TlsSession>& tls = waiting.connection.tls;
    return tls != nullptr ? !tls->decrypted().empty() : waiting.received > 0;
}

bool PortPoller::progressed(Waiting& waiting, const RequestArrival& arrival)
{
    // Level-triggered, the bytes left unread would wake the poller again and again.
    if (waiting.received == 0)
        m_watched.change(waiting.connection.socket, EPOLLIN | EPOLLRDHUP | EPOLLET);
    waiting.received = arrival.received;
    return m_room.progressed(waiting.waitingId, arrival.received, arrival.announced);
}

// From now on it never gives way. Only a whole request goes to a task: a connection that gave way
// (shut down by the room), closed without a word or halfway through its request, or whose head
// announces no request the reader takes, is closed, and the place it held counts against its
// address. Its address speaks only once the port's service answers (requestAnswered).
PortPoller::FirstBytes PortPoller::endWait(const Waiting& waiting, const RequestArrival& arrival)
{
    const bool came = requestCame(arrival, waiting.connection.socket);
    const bool stillWaiting = m_room.leave(waiting.waitingId, came ? Leaving::RequestCame : Leaving::WithoutRequest);
    m_connections.endWaiting(waiting.connection.address);
    if (stillWaiting && !came)
        m_log.withoutRequest(waiting.connection, arrival);
    const FirstBytes outcome = !stillWaiting ? FirstBytes::GaveWay : came ? FirstBytes::Came : FirstBytes::Closed;
    // A TLS peer's handshake would not read an A-ABORT: it is only closed.
    if (outcome == FirstBytes::Closed && arrival.foreign && m_tls == nullptr)
        abortUnrecognised(waiting.connection.socket);
    if (outcome != FirstBytes::Came)
        closeWaiting(waiting, false);
    return outcome;
}

// Of a connection whose wait ends: whether a task is to read what came.
bool PortPoller::requestCame(const RequestArrival& arrival, int socket)
{
    return arrival.whole && !arrival.refused && !arrival.foreign && (arrival.received > 0 || !closedSilently(socket));
}

void PortPoller::requestAnswered(const std::string& address)
{
    m_room.spoke(address);
}

bool PortPoller::closedSilently(int socket)
{
    char byte = 0;
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool PortPoller::handOver(const Waiting& waiting)
{
    if (!roomToRead(waiting.connection.address, descriptorsPerHandOver))
        return false;
    m_handOver(beginReading(waiting));
    return true;
}

// Whether a connection whose request came can be read with `descriptors` more. Past the reserve
// silent connections give way to it, as to a newcomer from its address: a peer that speaks is never
// held up by peers that say nothing. Their holders close them within a turn of their waits, while
// the reserve under the limit covers the moment between.
bool PortPoller::roomToRead(const std::string& address, long descriptors)
{
    if (!FileDescriptors::nearLimit(descriptors))
        return true;
    if (m_room.closing())
        return false;
    for (long made = 0; made < descriptors; ++made) {
        const std::optional<AdmissionRoom::GaveWay> gone = m_room.makeRoom(address);
        if (!gone)
            return false;
        m_log.gaveWay(*gone, address);
    }
    return true;
}

ArrivedConnection PortPoller::beginReading(const Waiting& waiting)
{
    ArrivedConnection connection = waiting.connection;
    connection.id = m_reading.begin(connection.socket, waiting.deadline);
    // Each read of the request waits no longer than what is left; the deadline bounds them all.
    setReadTimeout(connection.socket, secondsUntil(waiting.deadline));
    return connection;
}

std::optional<ArrivedConnection> PortPoller::acceptAndWait(std::chrono::milliseconds wait)
{
    if (m_stopRequested || !m_listener.lead())
        return std::nullopt;
    const std::optional<Accepted> accepted = acceptWithin(Clock::now() + wait);
    // Admitted before the poller accepts again, so that connections are admitted in the order they
    // came (the share of an address goes to its first ones).
    std::optional<Waiting> waiting = accepted ? admit(accepted->socket, accepted->address) : std::nullopt;
    m_listener.stopLeading();
    if (!waiting)
        return std::nullopt;
    return takeFirstMessage(*waiting);
}

// On the accepting task: the connection's first message (on a TLS port, its handshake and then its
// request) is taken in here while its peer answers at once, without a hand-over between threads;
// a connection that takes longer goes to the poller.
std::optional<ArrivedConnection> PortPoller::takeFirstMessage(Waiting& waiting)
{
    const int socket = waiting.connection.socket;
    const auto until = Clock::now() + handshakeHereAtMost;
    for (;;) {
        pollfd watched[] = {{socket, POLLIN | POLLRDHUP, 0}, {m_wakeUp, POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(firstBytesWait.count()));
        if (m_stopRequested) {
            closeWaiting(waiting, true);
            return std::nullopt;
        }
        bool ended = ready > 0 && (watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        const RequestArrival arrival = ready <= 0 ? RequestArrival{0, false} : this->arrival(waiting, ended);
        const bool comesYet = !arrival.whole && !ended;
        if (!comesYet)
            return endWaitHere(waiting, arrival);
        if (arrival.received > waiting.received
            && !m_room.progressed(waiting.waitingId, arrival.received, arrival.announced)) {
            closeWaiting(waiting, true);
            return std::nullopt;
        }
        waiting.received = std::max(waiting.received, arrival.received);
        // A handshake whose peer answered at once goes on here: its session took in all that came.
        const bool handshaking = comesYet && ready > 0 && waiting.connection.tls != nullptr
            && !waiting.connection.tls->wantsWrite() && Clock::now() < until;
        if (!handshaking) {
            giveToPoller(waiting);
            return std::nullopt;
        }
    }
}

// The same reserve as the poller's hand-over, though this task's thread is there already: a request
// that must wait for descriptors is the poller's to hand over once there are (read already on a
// TLS port, it would never wake the poller).
std::optional<ArrivedConnection> PortPoller::endWaitHere(const Waiting& waiting, const RequestArrival& arrival)
{
    if (requestCame(arrival, waiting.connection.socket)
        && !roomToRead(waiting.connection.address, descriptorsPerHandOver)) {
        giveAdvanced(waiting, arrival, false);
        return std::nullopt;
    }
    if (endWait(waiting, arrival) != FirstBytes::Came)
        return std::nullopt;
    return beginReading(waiting);
}

// The next connection on the port, unless the room stops, the time is up or no descriptor is free
// first.
std::optional<PortPoller::Accepted> PortPoller::acceptWithin(Clock::time_point until)
{
    while (!m_stopRequested) {
        // The poller waits for descriptors to be closed meanwhile.
        if (!mayAccept())
            return std::nullopt;
        std::string address;
        const int socket = acceptConnection(m_listeningSocket, address);
        if (socket >= 0)
            return Accepted{socket, std::move(address)};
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
void PortPoller::giveToPoller(const Waiting& waiting)
{
    if (!give([this, &waiting] { m_givenConnections.push_back(waiting); }))
        closeWaiting(waiting, true);
}

// Under the lock, so that a stop's last take finds all that was given before it.
bool PortPoller::give(const std::function<void()>& push)
{
    const std::lock_guard<std::mutex> lock(m_givenMutex);
    if (m_stopRequested)
        return false;
    push();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_given, &one, sizeof one);
    return true;
}

void PortPoller::takeGivenConnections()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_given, &count, sizeof count);
    std::vector<Waiting> given;
    std::vector<Advanced> advanced;
    std::vector<LingeringConnections::Lingering> ended;
    {
        const std::lock_guard<std::mutex> lock(m_givenMutex);
        given.swap(m_givenConnections);
        advanced.swap(m_givenAdvanced);
        ended.swap(m_givenLingering);
    }
    // At a stop nothing given is advanced (the handshake workers are gone) nor handed over.
    const bool stopping = m_stopRequested;
    for (const Waiting& waiting : given) {
        if (stopping)
            closeWaiting(waiting, true);
        else
            wait(waiting);
    }
    for (Advanced& each : advanced) {
        if (stopping)
            closeWaiting(each.waiting, true);
        else
            settle(std::move(each));
    }
    for (const LingeringConnections::Lingering& lingering : ended)
        m_lingering.hold(lingering);
}

void PortPoller::linger(int socket, std::chrono::seconds grace)
{
    const LingeringConnections::Lingering lingering{socket, m_room.linger(socket), Clock::now() + grace};
    if (give([this, &lingering] { m_givenLingering.push_back(lingering); }))
        return;
    m_room.leave(lingering.roomId, Leaving::Closed);
    ::close(socket);
}

void PortPoller::retryDeferred()
{
    if (!m_waiting.anyDeferred())
        return;
    const auto now = Clock::now();
    for (const Waiting& waiting : m_waiting.takeDeferred()) {
        if (now >= waiting.deadline)
            closeWaiting(waiting, false);
        else if (!handOver(waiting))
            m_waiting.defer(waiting);
    }
}

void PortPoller::expire()
{
    const auto now = Clock::now();
    for (const Waiting& waiting : m_waiting.takeExpired(now)) {
        m_watched.unwatch(waiting.connection.socket);
        const auto timeout
            = waiting.connection.admission == Admission::Admitted ? m_requestTimeout : m_refusedRequestTimeout;
        const bool begun = requestBegun(waiting);
        if (begun)
            m_log.notWhole(waiting.connection,
                           spacedLine("it did not come whole within", qint64(timeout.count()), "s"));
        closeWaiting(waiting, true, Leaving::WithoutRequest);
        if (!begun)
            m_log.silent(waiting.connection.address, timeout);
    }
    m_lingering.expire(now);
    m_reading.expire(now);
}

void PortPoller::closeWaiting(const Waiting& waiting, bool stillWaiting, AdmissionRoom::Leaving leaving)
{
    if (stillWaiting) {
        m_room.leave(waiting.waitingId, leaving);
        m_connections.endWaiting(waiting.connection.address);
    }
    m_connections.release(waiting.connection.address, false);
    ::close(waiting.connection.socket);
}

void PortPoller::closeEverything()
{
    m_listener.end();
    // Connections tasks and workers give from now on they close themselves (see give); those given
    // before are closed here.
    if (m_tls != nullptr)
        m_tls->endWorkers();
    takeGivenConnections();
    m_starved.clear();
    for (const Waiting& waiting : m_waiting.takeAll())
        closeWaiting(waiting, true);
    for (const Waiting& waiting : m_waiting.takeDeferred())
        closeWaiting(waiting, false);
    m_lingering.endAll();
    m_reading.stopAll();
}

int PortPoller::pollTimeoutMs()
{
    int timeout = idleTickMs;
    if (!m_waiting.empty() || !m_reading.empty() || !m_lingering.empty())
        timeout = deadlineTickMs;
    if (m_waiting.anyDeferred())
        timeout = std::min(timeout, handOverRetryMs);
    // Accepting resumes as soon as its pause ends.
    if (const std::optional<int> left = m_listener.pauseLeftMs())
        timeout = std::min(timeout, *left);
    return timeout;
}

}
