#include "http/OpenConnections.h"

#include <gtest/gtest.h>

#include <vector>

using Http::OpenConnections;

namespace {

using Admission = OpenConnections::Admission;
using Room = OpenConnections::Room;
using namespace std::chrono_literals;

// A connection already open: its address, and how long it has been idle (negative: it serves a
// request).
struct Held {
    const char* address;
    std::chrono::milliseconds idleFor;
};

constexpr std::chrono::milliseconds busy{-1};

}  // namespace

// Four places, two per address. A newcomer that finds no room takes the place of the connection
// idle the longest: of its own address when that holds its share, else of the address holding the
// most idle ones; a connection idle less than a second, or serving a request, keeps its place.
TEST(OpenConnections, ANewcomerWithoutRoomTakesThePlaceOfAnIdleConnection)
{
    struct Case {
        const char* name;
        std::vector<Held> held;
        const char* newcomer;
        Room room;
        Admission admission;
        int givingWay;  // index into held; -1 for none
    };
    constexpr Room plenty = Room::Plenty;
    constexpr Admission admitted = Admission::Admitted;
    constexpr Admission portFull = Admission::ServerFull;
    constexpr Admission noDescriptor = Admission::DescriptorsShort;
    const Case cases[] = {
        {"room", {{"a", 5s}}, "b", plenty, admitted, -1},
        {"port full: most idle address", {{"a", 3s}, {"b", 9s}, {"c", 2s}, {"c", 4s}}, "d", plenty, admitted, 3},
        {"port full: as many, longer idle", {{"a", 3s}, {"a", busy}, {"b", 5s}, {"c", busy}}, "d", plenty, admitted, 2},
        {"port full, all busy", {{"a", busy}, {"b", busy}, {"c", busy}, {"d", busy}}, "e", plenty, portFull, -1},
        {"port full, idle under 1 s", {{"a", 900ms}, {"b", busy}, {"c", 10ms}, {"d", busy}}, "e", plenty, portFull, -1},
        {"address full: its own idle one", {{"a", 2s}, {"a", busy}, {"b", 8s}, {"b", 9s}}, "a", plenty, admitted, 0},
        {"address full, its own busy", {{"a", busy}, {"a", busy}, {"b", 8s}}, "a", plenty, Admission::AddressFull, -1},
        {"a trusted proxy counts toward the port only", {{"", busy}, {"", busy}, {"", busy}}, "", plenty, admitted, -1},
        {"descriptors short: an idle one gives way", {{"a", 2s}, {"b", busy}}, "c", Room::Short, admitted, 0},
        {"descriptors short, none idle: admitted", {{"a", busy}}, "c", Room::Short, admitted, -1},
        {"descriptors exhausted: an idle one gives way", {{"a", busy}, {"b", 3s}}, "c", Room::Exhausted, admitted, 1},
        {"descriptors exhausted, none idle", {{"a", busy}, {"b", 10ms}}, "c", Room::Exhausted, noDescriptor, -1},
    };
    for (const Case& c : cases) {
        OpenConnections open(4, 2);
        const OpenConnections::Clock::time_point now = OpenConnections::Clock::now();
        std::vector<quint64> ids;
        for (const Held& held : c.held) {
            const OpenConnections::Admitted admitted = open.admit(QString::fromLatin1(held.address), nullptr);
            ASSERT_EQ(admitted.admission, Admission::Admitted) << c.name;
            open.setIdle(admitted.id, held.idleFor >= 0ms, now - held.idleFor);
            ids.push_back(admitted.id);
        }
        const OpenConnections::Admitted newcomer = open.admit(QString::fromLatin1(c.newcomer), nullptr, c.room, now);
        EXPECT_EQ(newcomer.admission, c.admission) << c.name;
        ASSERT_EQ(newcomer.givingWay.has_value(), c.givingWay >= 0) << c.name;
        if (newcomer.givingWay) {
            EXPECT_EQ(newcomer.givingWay->id, ids.at(static_cast<size_t>(c.givingWay))) << c.name;
        }
        const int admitted = newcomer.admission == Admission::Admitted ? 1 : 0;
        const int gone = newcomer.givingWay ? 1 : 0;
        EXPECT_EQ(open.total(), static_cast<int>(c.held.size()) + admitted - gone) << c.name;
    }
}

// One asked to give way that had begun a request meanwhile counts again, beyond the limit; it is
// counted out once only when it goes.
TEST(OpenConnections, AConnectionThatStaysCountsAgainAndLeavesOnce)
{
    OpenConnections open(1, 1);
    const OpenConnections::Clock::time_point now = OpenConnections::Clock::now();
    const quint64 first = open.admit(QStringLiteral("a"), nullptr).id;
    open.setIdle(first, true, now - 2s);
    const OpenConnections::Admitted second = open.admit(QStringLiteral("a"), nullptr, Room::Plenty, now);
    ASSERT_TRUE(second.givingWay);
    EXPECT_EQ(open.total(), 1);
    open.stay(first);
    EXPECT_EQ(open.total(), 2);
    EXPECT_EQ(open.admit(QStringLiteral("b"), nullptr).admission, Admission::ServerFull);
    open.release(first);
    open.release(first);
    EXPECT_EQ(open.total(), 1);
    open.release(second.id);
    EXPECT_EQ(open.total(), 0);
    EXPECT_EQ(open.admit(QStringLiteral("a"), nullptr).admission, Admission::Admitted);
}
