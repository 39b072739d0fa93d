#include "core/SharedRoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;

// A resource the process shares by address, with the bounds it has in the server, what a holder
// of a flood holds at a time, and what a real request takes of it.
struct Resource {
    const char* name;
    SharedRoom::Bounds bounds;
    std::uint64_t holding;
    std::uint64_t request;
};

const Resource resources[] = {
    {"request buffers", {64 * mib, 64 * kib, 64 * kib, 16 * mib}, 200 * kib, 200 * kib},
    {"places of large data sets", {4, 1}, 1, 1},
    {"decoded pixels", {2048 * mib, 64 * mib}, 40 * mib, 40 * mib},
    {"bytes kept for peers", {4096 * mib, 64 * mib}, 256 * mib, 32 * mib},
};

// Holdings of one address, each made to give way by the room; ended by its holder when it wants.
class Holder {
public:
    Holder(SharedRoom& room, std::string address) : m_room(room), m_address(std::move(address)) { }
    ~Holder()
    {
        for (const std::uint64_t id : m_ids)
            m_room.leave(id);
    }

    // A holding of `bytes`, which gives way when `givesWay`.
    bool hold(std::uint64_t bytes, bool givesWay = true)
    {
        SharedRoom::GiveWay giveWay;
        if (givesWay)
            giveWay = [this](const std::string&) {
                ++m_gaveWay;
                return true;
            };
        const std::uint64_t id = m_room.enter(m_address, giveWay);
        m_ids.push_back(id);
        return m_room.reserve(id, bytes);
    }
    // Its holder ends the ones that gave way, as a connection shut by the room is closed.
    void endThoseThatGaveWay()
    {
        for (auto id = m_ids.begin(); id != m_ids.end();) {
            if (!m_room.gaveWay(*id)) {
                ++id;
                continue;
            }
            m_room.leave(*id);
            id = m_ids.erase(id);
        }
    }
    void endOldest()
    {
        m_room.leave(m_ids.front());
        m_ids.erase(m_ids.begin());
    }
    void endNewest()
    {
        m_room.leave(m_ids.back());
        m_ids.pop_back();
    }
    // Holdings of `bytes` until the room has none.
    void fill(std::uint64_t bytes, bool givesWay = true)
    {
        while (hold(bytes, givesWay)) { }
    }
    int gaveWay() const { return m_gaveWay; }
    std::uint64_t last() const { return m_ids.back(); }

private:
    SharedRoom& m_room;
    const std::string m_address;
    std::vector<std::uint64_t> m_ids;
    std::atomic<int> m_gaveWay{0};
};

}  // namespace

// A holder reading its answers slowly: one address holds the whole room at its peer's pace. A
// request of another address makes its oldest holding give way and gets the room it gives back,
// kept for it while the holder refills at once.
TEST(SharedRoomTest, AHolderReadingSlowlyGivesWayAndItsRoomIsKeptForTheOneThatWaited)
{
    for (const Resource& resource : resources) {
        SCOPED_TRACE(resource.name);
        auto now = std::chrono::steady_clock::now();
        SharedRoom room(resource.bounds, [&now] { return now; });
        Holder reader(room, "192.0.2.1");
        reader.fill(resource.holding);
        Holder newcomer(room, "192.0.2.2");
        EXPECT_FALSE(newcomer.hold(resource.request));
        ASSERT_TRUE(room.makeRoom("192.0.2.2", resource.request));
        EXPECT_EQ(reader.gaveWay(), 1);
        EXPECT_FALSE(room.makeRoom("192.0.2.2", resource.request)) << "a second gave way for one request";
        reader.endThoseThatGaveWay();
        EXPECT_FALSE(reader.hold(resource.request)) << "the holder refilled the room kept for the newcomer";
        EXPECT_TRUE(newcomer.hold(resource.request));
        now += resource.bounds.claimTime;
    }
}

// A holder sending slowly: its holding grows while another address waits in take(). The waiting
// request makes it give way, and takes the room once its holder ends it.
TEST(SharedRoomTest, AHolderSendingSlowlyGivesWayToARequestWaitingForRoom)
{
    for (const Resource& resource : resources) {
        SCOPED_TRACE(resource.name);
        SharedRoom room(resource.bounds);
        Holder sender(room, "192.0.2.1");
        ASSERT_TRUE(sender.hold(0));
        while (room.reserve(sender.last(), resource.holding)) { }
        const std::uint64_t waiter = room.enter("192.0.2.2");
        std::thread holder([&sender, &room] {
            while (room.held() > 0 && sender.gaveWay() == 0)
                std::this_thread::sleep_for(10ms);
            sender.endThoseThatGaveWay();
        });
        EXPECT_TRUE(room.take(waiter, resource.request, 60s));
        holder.join();
        EXPECT_EQ(sender.gaveWay(), 1);
        room.leave(waiter);
    }
}

// Equal holders from many addresses: none gives way to another holding as much, however often it
// asks.
TEST(SharedRoomTest, EqualHoldersFromManyAddressesDoNotPushEachOtherOut)
{
    for (const Resource& resource : resources) {
        SCOPED_TRACE(resource.name);
        SharedRoom room(resource.bounds);
        std::vector<std::unique_ptr<Holder>> holders;
        for (int i = 0; i < 4; ++i)
            holders.push_back(std::make_unique<Holder>(room, "192.0.2." + std::to_string(i + 1)));
        // Whole rounds, one holding each, while the room takes them.
        for (bool whole = true; whole;) {
            for (const auto& holder : holders)
                whole = whole && holder->hold(resource.holding);
        }
        const std::uint64_t each = room.heldBy("192.0.2.4");
        for (int i = 0; i < 4; ++i) {
            while (room.heldBy("192.0.2." + std::to_string(i + 1)) > each)
                holders[std::size_t(i)]->endNewest();
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(room.makeRoom("192.0.2." + std::to_string(i + 1), resource.request));
        for (const auto& holder : holders)
            EXPECT_EQ(holder->gaveWay(), 0);
    }
}

// A newcomer among addresses that queue requests over and over, the room held by the server's own
// work (holdings that never give way): it waits, and takes the first room given back before the
// queued requests of addresses that hold some; one that gives up waiting leaves the line.
TEST(SharedRoomTest, ANewcomerGetsTheNextRoomGivenBackBeforeBusyAddresses)
{
    for (const Resource& resource : resources) {
        SCOPED_TRACE(resource.name);
        SharedRoom room(resource.bounds);
        Holder busy(room, "192.0.2.1");
        busy.fill(resource.holding, false);
        const std::uint64_t queued = room.enter("192.0.2.1", {}, resource.request);
        const std::uint64_t newcomer = room.enter("192.0.2.2", {}, resource.request);
        EXPECT_FALSE(room.take(queued, resource.request, 0ms));
        EXPECT_FALSE(room.makeRoom("192.0.2.2", resource.request)) << "the server's own work gave way";
        EXPECT_EQ(busy.gaveWay(), 0);
        busy.endOldest();
        EXPECT_FALSE(room.take(queued, resource.request, 0ms)) << "a busy address went before the newcomer";
        EXPECT_TRUE(room.take(newcomer, resource.request, 0ms));
        room.leave(queued);
        // A request that waited in vain leaves the line: the room given back later goes to one that
        // asks then, though the one that gave up held less.
        const std::uint64_t gaveUp = room.enter("192.0.2.3");
        EXPECT_FALSE(room.take(gaveUp, resource.holding, 0ms));
        busy.endOldest();
        const std::uint64_t later = room.enter("192.0.2.1");
        EXPECT_TRUE(room.take(later, resource.request, 0ms)) << "one that gave up kept its turn";
        room.leave(later);
        room.leave(gaveUp);
        room.leave(newcomer);
    }
}

// When every holding that could give way for a request declines (its peer still moves), a room with
// an overdraft lets a request take room past it as long as its address then holds no more than the
// others, up to twice the total in all; one asking more, one whose address went past already as
// far, or in a room without it, or beside a holding that gives way, waits for room.
TEST(SharedRoomTest, ARequestWhoseGiversAllDeclineTakesItsSharePastTheRoom)
{
    struct Case {
        const char* name;
        bool overdraft;
        bool giverDeclines;
        std::uint64_t asked;
        std::uint64_t heldBefore;  // by the newcomer's address, past the room already
        bool taken;
    };
    const std::vector<Case> cases{
        {"as much as the others hold", true, true, 8, 0, true},
        {"more than the others hold", true, true, 9, 0, false},
        {"its address past the total already", true, true, 4, 5, false},
        {"without an overdraft", false, true, 4, 0, false},
        {"beside a holding that gives way", true, false, 4, 0, false},
    };
    for (const Case& c : cases) {
        SharedRoom::Bounds bounds{10, 1};
        bounds.overdraft = c.overdraft;
        SharedRoom room(bounds);
        const bool declines = c.giverDeclines;
        const std::uint64_t holder = room.enter("127.0.0.2", [declines](const std::string&) { return !declines; });
        ASSERT_TRUE(room.reserve(holder, 8)) << c.name;
        const std::uint64_t before = room.enter("127.0.0.3");
        if (c.heldBefore > 0) {
            ASSERT_TRUE(room.take(before, c.heldBefore, std::chrono::milliseconds(0))) << c.name;
        }
        const std::uint64_t newcomer = room.enter("127.0.0.3");
        EXPECT_EQ(room.take(newcomer, c.asked, std::chrono::milliseconds(0)), c.taken) << c.name;
        EXPECT_EQ(room.heldIn(newcomer), c.taken ? c.asked : 0) << c.name;
        EXPECT_EQ(room.gaveWay(holder), !c.giverDeclines) << c.name;
    }
}

// Past the room, a request waits only for declining holdings too young for their pace to show a
// stall, and only once for all its pieces; beside holdings long held, or none that could give way
// (every address within the margin of it), it goes past at once.
TEST(SharedRoomTest, ARequestGoesPastTheRoomAtOnceUnlessAHoldingIsTooYoungToHaveStalled)
{
    struct Case {
        const char* name;
        std::chrono::seconds holdersAge;
        int holderAddresses;  // each holding 10 / holderAddresses, declining
        bool takenAtOnce;
    };
    const std::vector<Case> cases{
        {"beside a holding long held", 60s, 1, true},
        {"beside a holding just made", 0s, 1, false},
        {"beside addresses each within the margin", 0s, 5, true},
    };
    for (const Case& c : cases) {
        auto clock = std::make_shared<SharedRoom::Clock::time_point>(SharedRoom::Clock::now());
        SharedRoom::Bounds bounds{10, 3};
        bounds.overdraft = true;
        bounds.overdraftAfter = 30s;
        SharedRoom room(bounds, [clock] { return *clock; });
        std::vector<std::uint64_t> holders;
        for (int i = 0; i < c.holderAddresses; ++i) {
            holders.push_back(
                room.enter("127.0.0." + std::to_string(10 + i), [](const std::string&) { return false; }));
            ASSERT_TRUE(room.reserve(holders.back(), 10 / std::uint64_t(c.holderAddresses))) << c.name;
        }
        *clock += c.holdersAge;
        const std::uint64_t newcomer = room.enter("127.0.0.3");
        EXPECT_EQ(room.take(newcomer, 1, 0ms), c.takenAtOnce) << c.name;
        room.leave(newcomer);
        for (const std::uint64_t holder : holders)
            room.leave(holder);
    }

    SharedRoom::Bounds bounds{10, 1};
    bounds.overdraft = true;
    bounds.overdraftAfter = 200ms;
    SharedRoom room(bounds);
    const std::uint64_t holder = room.enter("127.0.0.2", [](const std::string&) { return false; });
    ASSERT_TRUE(room.reserve(holder, 10));
    const std::uint64_t newcomer = room.enter("127.0.0.3");
    EXPECT_FALSE(room.take(newcomer, 1, 0ms)) << "the holder is too young to have stalled";
    EXPECT_TRUE(room.take(newcomer, 1, 10s)) << "past the room once the wait passed";
    EXPECT_TRUE(room.take(newcomer, 1, 0ms)) << "its next piece at once";
    EXPECT_EQ(room.heldBy("127.0.0.3"), 2u);
    room.leave(newcomer);
    room.leave(holder);
}
