/*
 * Each constructor starts one thread that runs one of three loops: opening connections at a steady
 * rate, opening a fixed number per address and keeping them, or keeping one per list entry and
 * replacing it on a schedule. Sockets come from openOne, and a poll without waiting finds those
 * the server has closed. While the thread runs, the sockets are its own: m_sockets has no lock,
 * and stop() touches it after the join. The counters and flags are atomic, so a test can read them
 * meanwhile.
 */
#include "SilentConnectionFlood.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int connectWaitSeconds = 2;

// The server sends a silent peer nothing: a readable connection is one it closed. A socket of -1
// is never closed.
std::vector<bool> closedOnes(const std::vector<int>& sockets)
{
    std::vector<pollfd> watched;
    for (int socket : sockets)
        watched.push_back({socket, POLLIN, 0});
    std::vector<bool> closed(sockets.size(), false);
    // With a time-out of 0 the poll returns at once. A failed poll, like a quiet one, reports no
    // socket closed, and the caller's next pass asks again.
    if (::poll(watched.data(), watched.size(), 0) <= 0)
        return closed;
    // Any event counts, since poll also reports POLLHUP and POLLERR, which were not asked for. It
    // skips a negative descriptor and leaves its revents at 0.
    for (std::size_t each = 0; each < watched.size(); ++each)
        closed[each] = watched[each].revents != 0;
    return closed;
}

// Reads what the server sent (an answer); whether it has closed the connection.
bool readToItsEnd(int socket)
{
    char unread[4096];
    ssize_t read = 0;
    while ((read = ::recv(socket, unread, sizeof unread, MSG_DONTWAIT)) > 0)
        continue;
    // A read of 0 is the peer's FIN. Of the errors, the three named leave the connection open;
    // another, such as ECONNRESET, means it is gone. errno is looked at only after a failed read.
    return read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Reads what the server sent before the close, so that the close is an orderly end rather than a
// reset.
void closeAfterReading(int socket)
{
    readToItsEnd(socket);
    ::close(socket);
}

}  // namespace

// The thread may use the other members at once: m_thread is declared last, so they are initialized
// before it starts. A member added after it would lose that.
SilentConnectionFlood::SilentConnectionFlood(quint16 port, const QString& from, int perSecond)
    : m_thread([this, port, from, perSecond] { run(port, from, perSecond); })
{
}

// The other fields of Conduct keep their defaults, so the bytes go out in one piece and the ending
// is Held.
SilentConnectionFlood::SilentConnectionFlood(quint16 port, const QStringList& addresses,
                                             std::chrono::milliseconds reopenEvery, const QByteArray& firstBytes)
    : SilentConnectionFlood(port, addresses, reopenEvery, Conduct{firstBytes})
{
}

SilentConnectionFlood::SilentConnectionFlood(quint16 port, const QStringList& addresses,
                                             std::chrono::milliseconds reopenEvery, const Conduct& conduct)
    : m_thread([this, port, addresses, reopenEvery, conduct] { reconnect(port, addresses, reopenEvery, conduct); })
{
}

SilentConnectionFlood::SilentConnectionFlood(quint16 port, const QStringList& addresses, int perAddress)
    : m_thread([this, port, addresses, perAddress] { hold(port, addresses, perAddress); })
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
    // Only the soft limit rises, and no further than the hard one: with 1024 soft and 2048 hard, a
    // count of 4096 sets 2048 and returns false.
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

void SilentConnectionFlood::stop()
{
    // The flag must be set before the join, or the thread's loop would not end. The join then
    // lasts as long as the sleep or connect in progress. A second call finds nothing to join or
    // close, so the destructor may follow an explicit stop().
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int socket : m_sockets)
        ::close(socket);
    m_sockets.clear();
}

void SilentConnectionFlood::run(quint16 port, const QString& from, int perSecond)
{
    // perSecond must be above 0. 200 a second gives 5000 microseconds.
    const auto interval = std::chrono::microseconds(1000000 / perSecond);
    auto next = std::chrono::steady_clock::now();
    while (!m_stopping) {
        dropClosed();
        const int socket = openOne(port, from);
        if (socket >= 0) {
            m_sockets.push_back(socket);
            ++m_opened;
        }
        // The next time counts from the schedule, not from now, so a slow connect is caught up: at
        // 100 ms apart, one that took 250 ms is followed by opens without a pause until the
        // schedule is met.
        next += interval;
        std::this_thread::sleep_until(next);
    }
}

void SilentConnectionFlood::hold(quint16 port, const QStringList& addresses, int perAddress)
{
    // Two addresses A and B with perAddress 2 are opened as A, B, A, B. A failed open is not tried
    // again, so opened() may stay below the product.
    for (int round = 0; round < perAddress && !m_stopping; ++round) {
        for (const QString& from : addresses) {
            const int socket = openOne(port, from);
            if (socket >= 0) {
                m_sockets.push_back(socket);
                ++m_opened;
            }
        }
    }
    m_holding = true;
    while (!m_stopping) {
        dropClosed();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void SilentConnectionFlood::reconnect(quint16 port, const QStringList& addresses, std::chrono::milliseconds reopenEvery,
                                      const Conduct& conduct)
{
    using Clock = std::chrono::steady_clock;
    struct Held {
        QString from;
        int socket;
        Clock::time_point reopenAt;
        // Of the conduct's bytes, and when the next is due.
        int sent = 0;
        Clock::time_point nextByteAt;
    };
    const int atOnce = conduct.atOnce < 0 ? int(conduct.bytes.size()) : conduct.atOnce;
    const auto sendDue = [&conduct, atOnce](Held& one, Clock::time_point now) {
        // With 10 bytes, atOnce 4 and bytesEach 3, the target goes 4, 7, 10 and then stays at 10,
        // where nothing is left to send.
        const int upTo
            = one.sent < atOnce ? atOnce : std::min<int>(int(conduct.bytes.size()), one.sent + conduct.bytesEach);
        if (upTo <= one.sent || now < one.nextByteAt)
            return;
        // MSG_NOSIGNAL keeps a connection the server has closed from ending the process with
        // SIGPIPE; MSG_DONTWAIT keeps a full send buffer from stalling the other connections.
        const ssize_t sent = ::send(one.socket, conduct.bytes.constData() + one.sent, std::size_t(upTo - one.sent),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        // A failed or partial send moves on by what was taken; the rest is tried again after
        // byteEvery.
        one.sent += sent > 0 ? int(sent) : 0;
        one.nextByteAt = now + conduct.byteEvery;
    };
    // A fixed seed: each run's lives are the same.
    std::minstd_rand random(1);
    std::uniform_int_distribution<long> longer(0, conduct.lifeVariesBy.count());
    const auto start = Clock::now();
    std::vector<Held> held;
    // Four addresses and a reopenEvery of 1000 ms are first due at 250, 500, 750 and 1000 ms. The
    // held endings still open in the first pass, as they need not be due.
    for (int each = 0; each < addresses.size(); ++each)
        held.push_back({addresses[each], -1, start + reopenEvery * (each + 1) / addresses.size()});
    while (!m_stopping) {
        std::vector<int> sockets;
        for (const Held& one : held)
            sockets.push_back(one.socket);
        std::vector<bool> closed = closedOnes(sockets);
        const auto now = Clock::now();
        for (std::size_t each = 0; each < held.size(); ++each) {
            Held& one = held[each];
            // Here a readable socket may just hold an answer, so reading it decides whether the
            // server closed.
            if (closed[each] && conduct.ending == Ending::HeldPastItsAnswer)
                closed[each] = readToItsEnd(one.socket);
            // A connection awaiting its answer puts off the next.
            const bool due = now >= one.reopenAt && (conduct.ending != Ending::WhenAnswered || one.socket < 0);
            if (due) {
                // With 1000 ms, a connection due at 1000 and seen at 1005 is next due at 2000;
                // seen at 5000 after a stall, at 5500.
                one.reopenAt += reopenEvery;
                // After a stall the schedule starts afresh rather than reopening over and over.
                one.reopenAt = std::max(one.reopenAt, now + reopenEvery / 2);
            }
            if (one.socket >= 0 && (closed[each] || due)) {
                closeAfterReading(one.socket);
                one.socket = -1;
                m_closedByServer += closed[each] ? 1 : 0;
            }
            const bool heldAlways = conduct.ending == Ending::Held || conduct.ending == Ending::HeldPastItsAnswer;
            // A held ending whose open failed tries again in the next pass; the other endings wait
            // until they are next due.
            if (one.socket < 0 && (due || heldAlways)) {
                one.socket = openOne(port, one.from);
                m_opened += one.socket >= 0 ? 1 : 0;
                one.sent = 0;
                // Due at once, so the first bytes leave in this same pass.
                one.nextByteAt = now;
                // This replaces the schedule set above: 1000 ms varying by 500 gives a life of
                // 1000 to 1500 ms.
                if (conduct.lifeVariesBy.count() > 0)
                    one.reopenAt = now + reopenEvery + std::chrono::milliseconds(longer(random));
            }
            if (one.socket < 0)
                continue;
            sendDue(one, now);
            // Without bytes to send this holds straight after the open, and the connection closes
            // in the same pass.
            if (conduct.ending == Ending::WhenSent && one.sent == conduct.bytes.size()) {
                ::close(one.socket);
                one.socket = -1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Hands the open sockets to stop(), which closes what m_sockets holds once the thread has
    // ended.
    for (const Held& one : held) {
        if (one.socket >= 0)
            m_sockets.push_back(one.socket);
    }
}

// A blocking connect: the kernel completes it whether or not the server has accepted yet.
int SilentConnectionFlood::openOne(quint16 port, const QString& from)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        return -1;
    // A port that accepts nothing more has its queue full: the connect then ends after this
    // rather than after the system's minutes of retries, and the flood can be stopped.
    const timeval connectWait{connectWaitSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof connectWait);
    // The local port stays 0, so the kernel picks a free one; binding the address makes the server
    // see the connection come from it.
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
        return -1;
    }
    return socket;
}

void SilentConnectionFlood::dropClosed()
{
    // The answers match m_sockets by index, so the vector is replaced only after the loop.
    const std::vector<bool> closed = closedOnes(m_sockets);
    std::vector<int> open;
    for (std::size_t each = 0; each < m_sockets.size(); ++each) {
        if (!closed[each]) {
            open.push_back(m_sockets[each]);
            continue;
        }
        ::close(m_sockets[each]);
        ++m_closedByServer;
    }
    m_sockets = std::move(open);
}
