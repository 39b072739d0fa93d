#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// The connections of every listener of the process that wait for their peer's first bytes, as one
// room: the open-file limit they near is the process's, so who gives way is chosen across every
// port. Near the limit a newcomer, on any port, comes in only in the place of one that gives way:
// first the one silent longest, once it has been silent for `longSilence` (longer than any peer
// takes to begin its request), to any newcomer; else the longest waiting one of the address holding
// most of the room, when that address holds more than the newcomer's. Peers that connect and say
// nothing, held or reconnecting, from few addresses or many, so neither keep a port or an address
// out nor push out an address that holds no more than theirs. A connection leaves the room when its
// first bytes come, and never gives way after that.
//
// A connection that gives way is shut down here, under the room's lock: whoever holds it (the
// port's poller, or a task waiting for its request) sees it end, learns from leave() that it gave
// way and closes it. Its socket is never closed by another thread, so its number cannot be reused
// under its holder. Thread-safe.
class WaitingSockets {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds longSilence{5};

    // A connection that gave way to a newcomer; its socket is shut down already.
    struct GaveWay {
        std::string address;
        std::chrono::milliseconds waited;
    };
    struct Entered {
        // What leave() takes; 0 when the newcomer is not let in.
        std::uint64_t id = 0;
        std::optional<GaveWay> gaveWay;
    };

    explicit WaitingSockets(Now now = &Clock::now);
    WaitingSockets(const WaitingSockets&) = delete;
    WaitingSockets& operator=(const WaitingSockets&) = delete;

    // The process's room, which every listener shares.
    static WaitingSockets& process();

    // Counts a connection just accepted on the socket from the address. With `roomFull` it comes in
    // only in the place of one that gives way.
    Entered enter(const std::string& address, int socket, bool roomFull);
    // Makes room for a connection that does not wait here: one gives way as to a newcomer from the
    // address (a connection whose first bytes came and that is to be read; by default a client of
    // another protocol, as from an address holding none). Nothing when none gives way.
    std::optional<GaveWay> makeRoom(const std::string& newcomer = std::string());
    // The connection's first bytes came, or it ended. False when it gave way meanwhile: its holder
    // then closes it.
    bool leave(std::uint64_t id);
    // Connections waiting now.
    std::size_t size() const;

private:
    struct Waiting {
        std::string address;
        int socket;
        Clock::time_point since;
    };

    std::optional<GaveWay> giveWay(const std::string& newcomer, Clock::time_point now);
    std::optional<std::uint64_t> chooseGivingWay(const std::string& newcomer, Clock::time_point now) const;
    GaveWay shut(std::uint64_t id, Clock::time_point now);
    void forget(std::map<std::uint64_t, Waiting>::iterator waiting);

    const Now m_now;
    mutable std::mutex m_mutex;
    // By id, which grows with each entry: the first waited longest.
    std::map<std::uint64_t, Waiting> m_waiting;
    std::map<std::string, std::set<std::uint64_t>> m_byAddress;
    std::uint64_t m_lastId = 0;
};
