#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

// The connections of every listener of the process that wait for their peer's whole request (or
// its first message), as one room: the open-file limit they near is the process's, so who gives
// way is chosen across every port. Near the limit a newcomer, on any port, comes in only in the
// place of one that gives way:
// - first the one quiet longest, once it has been silent for `longSilence` since its connect
//   (longer than any peer takes to begin its request) or no byte of its begun request came for
//   `requestStalled`, to any newcomer;
// - else, by what the addresses did: each address has a record of its connections that ended
//   without a request (gave way, closed without a word or ran out of time, whether silent or
//   stalled halfway through their request), which decays over about a minute, and which a request
//   that comes whole clears (the address speaks). A newcomer from an address with a
//   record is closed unless another's is more than twice as bad (so always from the worst); the
//   longest waiting one of the address with the worst record gives way when that is more than
//   twice the newcomer's;
// - else the longest waiting one of the address holding most of the room, when that address
//   holds more than the newcomer's.
// A request whose bytes keep coming is never chosen by record or share. Peers that connect and say
// nothing, or begin their request and stall, held or reconnecting, from few addresses or many, so
// neither keep a port or an address out nor push out an address that speaks.
//
// A connection that gives way is shut down here, under the room's lock: whoever holds it (the
// port's poller, or a task waiting for its request) sees it end, learns from leave() that it gave
// way and closes it. Its socket is never closed by another thread, so its number cannot be reused
// under its holder. Until its holder has left it, it still counts as open (closing()). Thread-safe.
class AdmissionRoom {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds longSilence{5};
    // A request that began and got no further for this long has stalled: a peer sends the whole of
    // it within a fraction of a second once it begins.
    static constexpr std::chrono::seconds requestStalled{2};
    // A request that began, quiet for less than this, is in progress: a peer sends the rest of its
    // request within a fraction of a second.
    static constexpr std::chrono::seconds requestInProgress{1};
    // How fast an address's record fades: by e each minute.
    static constexpr std::chrono::seconds recordFades{60};
    // A record below this (fewer than three endings lately) counts as none: a peer that once or
    // twice closed a connection without a word (a port check), or whose first connections gave way
    // to a flood, keeps its standing.
    static constexpr double recordCounts = 2.5;
    // Connections that gave way and that their holders have yet to close, beyond which no port
    // accepts more (see closing()).
    static constexpr std::size_t unclosedAtMost = 4;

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

    explicit AdmissionRoom(Now now = &Clock::now);
    AdmissionRoom(const AdmissionRoom&) = delete;
    AdmissionRoom& operator=(const AdmissionRoom&) = delete;

    // The process's room, which every listener shares.
    static AdmissionRoom& process();

    // Counts a connection just accepted on the socket from the address. With `roomFull` it comes in
    // only in the place of one that gives way.
    Entered enter(const std::string& address, int socket, bool roomFull);
    // Makes room for a connection that does not wait here: one gives way as to a newcomer from the
    // address (a connection whose request came and that is to be read; by default a client of
    // another protocol, as from an address holding none). Nothing when none gives way.
    std::optional<GaveWay> makeRoom(const std::string& newcomer = std::string());
    // More of the connection's request came, not all of it: it stays, quiet from now on. False when
    // it gave way meanwhile: its holder then closes it.
    bool progressed(std::uint64_t id);
    // The connection's request came, or it ended. False when it gave way meanwhile: its holder then
    // closes it at once.
    bool leave(std::uint64_t id);
    // The connection (left already) ended without a request: its peer closed it without one, or
    // its time ran out.
    void endedWithoutRequest(const std::string& address);
    // A request from the address came whole: its peer speaks, so what its connections lost to a
    // flood before (a site whose first connections gave way, say) is no record against it.
    void spoke(const std::string& address);
    // Whether so many connections that gave way are still open that a newcomer must wait for them
    // to close: an accept then would take a descriptor the process does not have.
    bool closing() const;
    // Connections waiting now.
    std::size_t size() const;

private:
    struct Waiting {
        std::string address;
        int socket;
        // Since its accept, or since the last bytes of its request came.
        Clock::time_point quietSince;
        bool begun;
    };
    struct Record {
        double endings;
        Clock::time_point at;
    };

    std::optional<GaveWay> giveWay(const std::string& newcomer, Clock::time_point now);
    std::optional<std::uint64_t> chooseGivingWay(const std::string& newcomer, Clock::time_point now) const;
    std::optional<std::uint64_t> quietTooLong(Clock::time_point now) const;
    std::optional<std::uint64_t> byRecord(const std::string& newcomer, Clock::time_point now, bool& refused) const;
    std::optional<std::uint64_t> byShare(const std::string& newcomer, Clock::time_point now) const;
    // The longest waiting of the ids whose request is not in progress.
    std::optional<std::uint64_t> firstChoosable(const std::set<std::uint64_t>& ids, Clock::time_point now) const;
    double recordOf(const std::string& address, Clock::time_point now) const;
    void addEnding(const std::string& address, Clock::time_point now);
    GaveWay shut(std::uint64_t id, Clock::time_point now);
    void forget(std::map<std::uint64_t, Waiting>::iterator waiting);

    const Now m_now;
    mutable std::mutex m_mutex;
    // By id, which grows with each entry: the first waited longest.
    std::map<std::uint64_t, Waiting> m_waiting;
    std::map<std::string, std::set<std::uint64_t>> m_byAddress;
    // Those whose request has not begun, and those whose request has, the first of each quiet
    // longest.
    std::set<std::pair<Clock::time_point, std::uint64_t>> m_silent;
    std::set<std::pair<Clock::time_point, std::uint64_t>> m_begun;
    std::map<std::string, Record> m_records;
    // Gave way, their holders yet to leave them.
    std::set<std::uint64_t> m_unclosed;
    std::uint64_t m_lastId = 0;
};
