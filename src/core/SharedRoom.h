#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Room the process holds on its peers' behalf (request buffers, places of large data sets, decoded
// pixels, the temporary folder's bytes), bounded in all and shared max-min by the peers' addresses:
// - every holding is charged to its peer's address;
// - a request that finds no room makes the address holding most, when it holds more than the
//   waiting one's address by over `margin` (or by what the request needs, if more), give up its
//   oldest holding that can give way: its give-way ends it with the route's status (a connection
//   closed, an answer out of resources, a sub-operation aborted). The room it gives back once its
//   holder leaves it is kept for the waiting address for `claimTime`, so that holders refilling at
//   once do not take it first. Each waiting request has one holding giving way for it at a time;
// - a holding gives way only when its give-way agrees (one whose peer still moves declines); in a
//   room with an overdraft, when nothing gives way for a request, the request may take room past
//   the total, up to twice it in all, when its address holds with it no more than the other
//   addresses hold (a holding that went past goes on to its end): at once when every holding that declined has been
//   held `overdraftAfter` (time for its pace to show a stall), else once the request has waited that long. So an
//   address whose holders keep their room at their peers' pace, or many addresses each within the margin, never keep
//   the others out, and a request that comes in pieces (a data set charged as it arrives) waits at most once;
// - requests waiting in take() get room in turn: of those that fit, the one whose address holds
//   least, then the one whose address took room longest ago, then the first that came;
// - the first `headBytes` of every holding may take any room left, while what lies beyond never
//   takes the last `headRoom` (0: no such part).
// So an address holding less than the others always finds room, and a holder at its peer's pace
// keeps no more than its address's share. Thread-safe; give-ways run under the room's lock and must
// not call back into it.
class SharedRoom {
public:
    using Clock = std::chrono::steady_clock;
    // Ends the holding for a request of the `reader` address that needs its room: true when it is
    // ending (its holder leaves the room soon), false when it can't give way now.
    using GiveWay = std::function<bool(const std::string& reader)>;

    struct Bounds {
        std::uint64_t total = 0;
        // How much more than a waiting request's address another must hold to give way for it.
        std::uint64_t margin = 0;
        std::uint64_t headBytes = 0;
        std::uint64_t headRoom = 0;
        std::chrono::milliseconds claimTime{1000};
        // Whether a request that nothing gives way for may take room past the total, and how long a
        // holding that declined must have been held, or else the request have waited, before it
        // does (long enough for a giver that will give way to be told apart).
        bool overdraft = false;
        std::chrono::milliseconds overdraftAfter{0};
    };

    explicit SharedRoom(const Bounds& bounds, std::function<Clock::time_point()> now = Clock::now);
    SharedRoom(const SharedRoom&) = delete;
    SharedRoom& operator=(const SharedRoom&) = delete;

    // A holding of the address, empty; what the others take. Without a give-way it never gives way
    // (the server works for it, and gives it back soon). One that `wants` room is in line for it
    // from now on, as one waiting in take() is, until it takes it or leaves.
    std::uint64_t enter(const std::string& address, GiveWay giveWay = {}, std::uint64_t wants = 0);
    // The holding ends: its room is given back.
    void leave(std::uint64_t id);
    // Room for `size` more of the holding at once; false (nothing taken) when there is none.
    bool reserve(std::uint64_t id, std::uint64_t size);
    // Room for `size` more, waiting up to `wait` for it (in turn, making room meanwhile); false when
    // none came in time, when `abandoned` says so (checked every `checkInterval`), when the holding
    // gave way, or when `size` passes the whole room. A holding entered in line stays in line until
    // it leaves; any other leaves the line with its wait.
    bool take(std::uint64_t id, std::uint64_t size, std::chrono::milliseconds wait,
              const std::function<bool()>& abandoned = {});
    void giveBack(std::uint64_t id, std::uint64_t size);
    // Moves up to `size` of what `from` holds to `to`, a holding of the same address (nothing
    // otherwise): bytes kept in a new place stay charged once, and no other request takes their room
    // meanwhile. What it moved.
    std::uint64_t pass(std::uint64_t from, std::uint64_t to, std::uint64_t size);
    // For a request of `reader` needing `need` that found no room, `waiting` of its address's
    // requests waiting in all: the oldest holding of the address holding most gives way, when that
    // address holds more than the reader's by the margin or the need, and fewer than `waiting` give
    // way, or were given back, for the reader's address already. The holding that gave way, if any.
    std::optional<std::uint64_t> makeRoom(const std::string& reader, std::uint64_t need = 0, std::size_t waiting = 1);
    // Whether the holding was made to give way.
    bool gaveWay(std::uint64_t id) const;
    void setTotal(std::uint64_t total);
    void setMargin(std::uint64_t margin);
    std::uint64_t total() const;
    // Whether a head has room.
    bool roomLeft() const;
    // How often room was given back so far: a request that found none looks again once it grew.
    std::uint64_t givenBack() const;
    std::uint64_t held() const;
    std::uint64_t heldBy(const std::string& address) const;
    // How many requests of the address wait for room now.
    std::size_t waitingBy(const std::string& address) const;
    std::uint64_t heldIn(std::uint64_t id) const;

    static constexpr std::chrono::milliseconds checkInterval{100};

private:
    struct Holding {
        std::string address;
        GiveWay giveWay;
        std::uint64_t bytes = 0;
        // It was made to give way for this address; its room comes back, kept for that address,
        // once its holder leaves.
        std::optional<std::string> givingWayFor;
        bool gaveWay = false;
        // What it is in line for, if anything.
        std::uint64_t waitingFor = 0;
        Clock::time_point entered;
        // It took room past the total once: its later pieces need not wait for that again.
        bool overdrew = false;
    };
    // What a request's search for room came to: the holding that gave way for it, if any, and
    // whether one declined before its pace could tell a stall (younger than the overdraft's wait).
    struct MadeRoom {
        std::optional<std::uint64_t> gone;
        bool undecided = false;
    };
    struct Claim {
        std::uint64_t bytes = 0;
        Clock::time_point until;
    };

    std::uint64_t beyondHead(std::uint64_t bytes) const;
    bool fits(const Holding& holding, std::uint64_t size);
    void count(Holding& holding, std::uint64_t bytes);
    std::uint64_t holds(const std::string& address) const;
    bool served(const std::string& reader, std::size_t waiting) const;
    std::uint64_t claimedByOthers(const std::string& address);
    void takeClaim(const std::string& address, std::uint64_t bytes);
    std::vector<std::string> holdingMore(const std::string& reader, std::uint64_t need) const;
    MadeRoom giveWayOf(const std::string& giver, const std::string& reader);
    MadeRoom makeRoomLocked(const std::string& reader, std::uint64_t need, std::size_t waiting);
    bool overdraws(const Holding& holding, std::uint64_t size) const;
    // Whether no other waiting request that fits comes before it.
    bool isTurnOf(std::uint64_t id);
    std::size_t waitingOf(const std::string& address) const;

    Bounds m_bounds;
    const std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // By id, which grows with each holding: the first is the oldest.
    std::map<std::uint64_t, Holding> m_holdings;
    std::map<std::string, std::uint64_t> m_byAddress;
    // Room is kept only for an address with holdings: one whose holdings all ended needs none.
    std::map<std::string, Claim> m_claims;
    std::map<std::string, int> m_holdingsOf;
    // When each address with holdings last took room, as the count of takes then.
    std::map<std::string, std::uint64_t> m_lastTaken;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_beyondHeads = 0;
    std::uint64_t m_givenBack = 0;
    std::uint64_t m_taken = 0;
    std::uint64_t m_lastId = 0;
};
