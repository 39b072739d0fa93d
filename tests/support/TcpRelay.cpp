/*
 * Runs one thread that polls the listener and both sockets of each pair, moves bytes across, hands
 * ends on after a delay and drops finished pairs. Side 0 of a pair is the client, side 1 the
 * target. The pairs are local to that thread; it shares the atomic stop flag and counter with the
 * threads outside, and the port is set before it starts.
 */
#include "support/TcpRelay.h"

#include "support/FreePort.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the relay takes to pass an end on, and to give up on the other side after one.
constexpr std::chrono::milliseconds passOnTime(5);
constexpr std::chrono::milliseconds endTimeout(500);
constexpr int pollMs = 5;

// passOnAt holds a time only once ended is set; passedOn then keeps the half-close from being sent
// twice.
struct Side {
    int fd = -1;
    bool ended = false;
    bool passedOn = false;
    Clock::time_point passOnAt;
};

// A client's connection and the relay's own towards the target.
struct Pair {
    Side sides[2];
    bool broken = false;
    // The maximum stands for "no end seen yet": the first end sets the deadline, the second leaves
    // it as it is.
    Clock::time_point closeBy = Clock::time_point::max();

    bool done(Clock::time_point now) const
    {
        return broken || (sides[0].passedOn && sides[1].passedOn) || now >= closeBy;
    }
    void close()
    {
        ::close(sides[0].fd);
        ::close(sides[1].fd);
    }
};

bool sendAll(int fd, const char* bytes, ssize_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL a write to a connection its peer has closed would raise SIGPIPE and
        // stop the whole test process.
        const ssize_t sent = ::send(fd, bytes, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= sent;
    }
    return true;
}

// Moves what one side has to the other, or takes its end; true for bytes of the target's that came
// once the client had ended.
bool relayFrom(Pair& pair, int from, Clock::time_point now)
{
    char buffer[16384];
    Side& side = pair.sides[from];
    // These sockets block, so this is called only for a side that poll has just reported.
    const ssize_t read = ::recv(side.fd, buffer, sizeof buffer, 0);
    if (read > 0) {
        pair.broken = !sendAll(pair.sides[1 - from].fd, buffer, read);
        return from == 1 && pair.sides[0].ended;
    }
    if (read < 0) {
        pair.broken = true;
        return false;
    }
    side.ended = true;
    // With an end read at 100 ms, the half-close goes out from 105 ms on, and the pair closes at
    // 600 ms even if the other side never ends.
    side.passOnAt = now + passOnTime;
    if (pair.closeBy == Clock::time_point::max())
        pair.closeBy = now + endTimeout;
    return false;
}

void passEndsOn(Pair& pair, Clock::time_point now)
{
    for (int from = 0; from < 2; ++from) {
        Side& side = pair.sides[from];
        if (!side.ended || side.passedOn || now < side.passOnAt)
            continue;
        ::shutdown(pair.sides[1 - from].fd, SHUT_WR);
        side.passedOn = true;
    }
}

void closeDone(std::vector<Pair>& pairs, Clock::time_point now)
{
    for (auto it = pairs.begin(); it != pairs.end();) {
        if (!it->done(now)) {
            ++it;
            continue;
        }
        it->close();
        it = pairs.erase(it);
    }
}

// Each waiting client gets a connection of its own to the target; one the target refuses is closed.
void acceptAll(int listener, quint16 target, std::vector<Pair>& pairs)
{
    const sockaddr_in address = loopbackAddress(target);
    // The listener doesn't block: accept4 gives -1 once no client waits, which ends the loop.
    for (int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); client >= 0;
         client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) {
        Pair pair;
        pair.sides[0].fd = client;
        pair.sides[1].fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (pair.sides[1].fd >= 0
            && ::connect(pair.sides[1].fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            pairs.push_back(pair);
            continue;
        }
        ::close(client);
        if (pair.sides[1].fd >= 0)
            ::close(pair.sides[1].fd);
    }
}

}  // namespace

TcpRelay::TcpRelay(quint16 target) : m_target(target)
{
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. After a
    // failed step the port stays 0 and no thread runs; the destructor copes with both.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 128) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay()
{
    // The loop sees the flag after its current round, as poll waits 5 ms at most. The listener is
    // closed after the join because the thread still uses it until then.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void TcpRelay::run()
{
    std::vector<Pair> pairs;
    while (!m_stopping) {
        std::vector<pollfd> polled{{m_listener, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            // An ended side asks for no events: its end of stream would count as readable in every
            // round, and poll would return at once.
            for (const Side& side : pair.sides)
                polled.push_back({side.fd, short(side.ended ? 0 : POLLIN), 0});
        }
        ::poll(polled.data(), polled.size(), pollMs);
        const Clock::time_point now = Clock::now();
        // Entry 0 of polled is the listener, so side s of pair n is at 1 + 2n + s: the client of
        // pair 1 is at 3. Pairs must not be added or removed before this loop is through.
        for (size_t n = 0; n < pairs.size(); ++n) {
            for (int from = 0; from < 2; ++from) {
                if (polled[1 + 2 * n + size_t(from)].revents != 0 && !pairs[n].broken && !pairs[n].sides[from].ended
                    && relayFrom(pairs[n], from, now))
                    ++m_writesForEndedClients;
            }
            passEndsOn(pairs[n], now);
        }
        closeDone(pairs, now);
        // Accepting comes last, since new pairs have no entry in this round's polled.
        if ((polled[0].revents & POLLIN) != 0)
            acceptAll(m_listener, m_target, pairs);
    }
    for (Pair& pair : pairs)
        pair.close();
}
