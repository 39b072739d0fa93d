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
// place of one that gives way, chosen by what each does with the place it holds:
// - first, of those that held their place past their allowance, the one that came in first: a
//   connection has `longSilence` from its connect, and a begun request keeps its place only while
//   its bytes keep coming: each byte earns it time at `requestBytesPerSecond`, never more than
//   `earnedAhead` beyond now, so a slow link's segments seconds apart keep it, while a request that
//   stalls or trickles after a burst gives way as a silent connection does, within `earnedAhead` of
//   its last segment; to any newcomer;
// - else, by what the addresses did: each address has a record of the place-time its connections
//   held without a request (gave way, at least a second then, closed or ran out of time, silent or
//   halfway through their request), which fades over about a minute. A connection that closes at
//   once (a TCP check) held no place and adds nothing, and one that gives way while its request is
//   coming (keeping pace, and small enough to come whole within `comesWithin` at that pace) so
//   that an address holding fewer gets a place did nothing wrong: it adds nothing either, unless
//   the two trade places at the edge of their shares. A request the port's service answered
//   clears its address's record (the address speaks), once in `recordFades` at most: a site whose
//   connection ran out of time once is not kept out, while a flood cannot wash what its
//   connections keep holding with cheap answered requests. A newcomer from an address with a
//   record is closed unless another's is more than twice as bad (so always from the worst); the
//   longest waiting one of the address with the worst record gives way when that is more than
//   twice the newcomer's;
// - else the longest waiting one of the address holding most of the room, when that address
//   holds more than the newcomer's.
// Of an address's connections, those whose requests keep coming at `requestBytesPerSecond` go
// last; a pace, cheap for a flood, is no claim beyond that: an address holding more places, or with
// a worse record, gives way whatever pace its requests keep. Peers that connect and say nothing, or
// trickle, stall or pace their requests, held or reconnecting, from few addresses or many, so
// neither keep a port or an address out nor push out an address that speaks.
//
// A connection may also be made to give way for what it holds beyond its place (giveWayFor: the
// room of its request's bytes, which another address needs).
//
// A connection that gives way is shut down here, under the room's lock: whoever holds it (the
// port's poller, or a task waiting for its request) sees it end, learns from leave() that it gave
// way and closes it. Its socket is never closed by another thread, so its number cannot be reused
// under its holder. Until its holder has left it, it still counts as open (closing()). Thread-safe.
class AdmissionRoom {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Every connection's allowance from its connect: longer than any peer takes to begin its request.
    static constexpr std::chrono::seconds longSilence{5};
    // The slowest pace of a request that is coming: a slow link sends a segment of a hundred bytes
    // every few seconds at least, a trickle a byte a second.
    static constexpr double requestBytesPerSecond = 20;
    // How far beyond now a request's bytes earn it time at most: bytes sent at once buy no more
    // than a slow link's next segment needs, with a margin: a segment of a hundred bytes every five
    // seconds keeps its place though each comes a moment late.
    static constexpr std::chrono::milliseconds earnedAhead{7500};
    // A request whose rest would come within this at `requestBytesPerSecond` is on its way: made to
    // give way while it keeps that pace, for an address holding fewer, it costs its address
    // nothing. A request announcing more than a slow link brings in a request's time is no request
    // that is coming.
    static constexpr std::chrono::seconds comesWithin{30};
    // How fast an address's record fades: by e each minute.
    static constexpr std::chrono::seconds recordFades{60};
    // A record of no more than this (place-seconds held without a request lately) counts as none: a
    // peer whose connections held places for moments (port checks, the first one or two connections
    // of a site that gave way to a flood) keeps its standing.
    static constexpr double recordCounts = 2.5;
    // Connections that gave way and that their holders have yet to close, beyond which no port
    // accepts more (see closing()).
    static constexpr std::size_t unclosedAtMost = 4;

    // A connection that gave way to a newcomer; its socket is shut down already.
    struct GaveWay {
        std::string address;
        // Since its connect.
        std::chrono::milliseconds waited;
        // Who held it, as enter() was told.
        std::string holder;
        // Its association had ended: it only waited for its peer to close.
        bool ended = false;
    };
    // How a connection leaves the room.
    enum class Leaving {
        // Its request came whole, for the port's service to read.
        RequestCame,
        // Its peer closed it without a whole request, or its time ran out: the place it held
        // counts against its address.
        WithoutRequest,
        // Closed by its holder for a cause of its own (a stop): nothing counts.
        Closed,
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

    // Counts a connection just accepted on the socket from the address, by `holder` (the port it
    // waits on, for the log). With `roomFull` it comes in only in the place of one that gives way.
    Entered enter(const std::string& address, int socket, bool roomFull, const std::string& holder = {});
    // Counts a connection whose association has ended and that waits for its peer to close; what
    // leave() takes. It is the first to give way, to anyone.
    std::uint64_t linger(int socket);
    // Makes room for a connection that does not wait here: one gives way as to a newcomer from the
    // address (a connection whose request came and that is to be read; by default a client of
    // another protocol, as from an address holding none). Nothing when none gives way.
    std::optional<GaveWay> makeRoom(const std::string& newcomer = std::string());
    // Makes the waiting connection give way to one from the newcomer's address that needs what it
    // holds beyond its place (the room of its request's bytes). Nothing when it waits no more.
    std::optional<GaveWay> giveWayFor(std::uint64_t id, const std::string& newcomer);
    // More of the connection's request came, not all of it: `received` bytes so far of the
    // `announced` its head tells (0 while it does not). False when it gave way meanwhile: its holder
    // then closes it.
    bool progressed(std::uint64_t id, std::size_t received, std::size_t announced = 0);
    // The connection's request came, or it ended. False when it gave way meanwhile: its holder then
    // closes it at once.
    bool leave(std::uint64_t id, Leaving leaving);
    // The port's service answered a request from the address: its peer speaks, so what its
    // connections lost before (a connection that ran out of time, say) is no record against it;
    // once in `recordFades` at most.
    void spoke(const std::string& address);
    // Whether so many connections that gave way are still open that a newcomer must wait for them
    // to close: an accept then would take a descriptor the process does not have.
    bool closing() const;
    // Connections waiting now.
    std::size_t size() const;
    // Connections whose association has ended, waiting now for their peer's close.
    std::size_t lingering() const;

private:
    struct Waiting {
        std::string address;
        int socket;
        std::string holder;
        Clock::time_point entered;
        // When its allowance ends, by what came of its request.
        Clock::time_point overdue;
        // Until when the bytes of its request came at `requestBytesPerSecond`, counted from its first
        // byte; none while it is silent.
        std::optional<Clock::time_point> paced;
        std::size_t received = 0;
        std::size_t announced = 0;
    };
    struct Record {
        // Place-seconds held without a request, faded to `at`.
        double held;
        Clock::time_point at;
        // When an answer last cleared it.
        std::optional<Clock::time_point> cleared;
    };

    std::optional<GaveWay> giveWay(const std::string& newcomer, Clock::time_point now);
    // The one that waited longest for its peer to close, if any.
    std::optional<GaveWay> endLingering();
    std::optional<std::uint64_t> chooseGivingWay(const std::string& newcomer, Clock::time_point now) const;
    std::optional<std::uint64_t> longestOverdue(Clock::time_point now) const;
    std::optional<std::uint64_t> byRecord(const std::string& newcomer, Clock::time_point now, bool& refused) const;
    std::optional<std::uint64_t> byShare(const std::string& newcomer, Clock::time_point now) const;
    // Of an address's connections (one at least), the longest waiting whose request is not keeping
    // pace, else the longest waiting.
    std::uint64_t firstChoosable(const std::set<std::uint64_t>& ids, Clock::time_point now) const;
    static bool keepsPace(const Waiting& waiting, Clock::time_point now);
    // Whether its request is on its way: keeping pace, and its rest to come within `comesWithin`.
    static bool isComing(const Waiting& waiting, Clock::time_point now);
    // Bytes' time earned onto `from`, at most `earnedAhead` beyond now.
    static Clock::time_point earned(Clock::time_point from, std::size_t bytes, Clock::time_point now);
    double recordOf(const std::string& address, Clock::time_point now) const;
    // Its place-seconds, faded to now.
    static double heldBy(const Record& record, Clock::time_point now);
    void addPlaceHeld(const Waiting& waiting, Clock::time_point now, std::chrono::duration<double> least);
    static bool forgettable(const Record& record, Clock::time_point now);
    GaveWay shut(std::uint64_t id, const std::string& newcomer, Clock::time_point now);
    std::size_t holds(const std::string& address) const;
    bool spared(const Waiting& waiting, const std::string& newcomer, Clock::time_point now) const;
    void forget(std::map<std::uint64_t, Waiting>::iterator waiting);

    const Now m_now;
    mutable std::mutex m_mutex;
    // By id, which grows with each entry: the first waited longest.
    std::map<std::uint64_t, Waiting> m_waiting;
    std::map<std::string, std::set<std::uint64_t>> m_byAddress;
    // By the end of their allowance.
    std::set<std::pair<Clock::time_point, std::uint64_t>> m_byOverdue;
    std::map<std::string, Record> m_records;
    // Ended associations waiting for their peers to close, their sockets by id.
    std::map<std::uint64_t, int> m_lingering;
    // Gave way, their holders yet to leave them.
    std::set<std::uint64_t> m_unclosed;
    std::uint64_t m_lastId = 0;
};
