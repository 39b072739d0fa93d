#pragma once

#include "core/SharedRoom.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

// How a peer moves bytes over its TCP connection, as the kernel counts them (what the peer took of
// what the server sent, or what it sent), whatever the server's own pace. A peer has stalled when
// fewer than `leastBytes` moved over the last `span` while the server waited on it: bytes of its
// were queued for it to take, or the server had read all it sent. A link of 0.25 Mbit/s moves
// some 150 KiB a span, nine times the bound, so a peer at any real link's pace never stalls.
// Not thread-safe: a give-way's pace is asked under its room's lock.
class PeerPace {
public:
    using Clock = std::chrono::steady_clock;
    // What the peer does while the holding waits on it.
    enum class Side { Reads, Sends };

    static constexpr std::chrono::seconds span{5};
    static constexpr std::uint64_t leastBytes = 16 * 1024;

    PeerPace(int socket, Side side, std::function<Clock::time_point()> now = Clock::now);

    // Whether the peer has stalled; a pace that is never asked counts from when it was made.
    bool stalled();
    // What moved since the span it is measured over began.
    std::uint64_t movedInSpan() const { return movedBy(m_socket, m_side) - m_markBytes; }
    // What the kernel counts for the socket so far: taken by its peer, or sent by it.
    static std::uint64_t movedBy(int socket, Side side);

    // A give-way of a holding (`what` it holds) of the socket's peer: only a stalled peer's gives way,
    // `end` ending it (false: it can't give way now), and one line is logged naming the holding,
    // its peer and the address that needs the room.
    static SharedRoom::GiveWay giveWayWhenStalled(int socket, Side side, QString what, std::function<bool()> end);

private:
    bool waitedOn() const;

    const int m_socket;
    const Side m_side;
    const std::function<Clock::time_point()> m_now;
    Clock::time_point m_markTime;
    std::uint64_t m_markBytes = 0;
};
