#include "core/PeerBytes.h"

#include <QDir>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t peerMebibyte = 1024 * 1024;

}  // namespace

// A small disk makes a small room: six addresses each trickling two data sets of just under 32 MiB
// filled a room of 384 MiB, and with the whole room's 64 MiB margin none of them gave way to a
// newcomer needing 1 MiB. The margin is the same share of any room, so a few addresses deny no one.
TEST(PeerBytesTest, OnASmallDiskAFewAddressesFillingTheRoomGiveWayToANewcomer)
{
    PeerBytes::setTotal(384 * peerMebibyte);
    const auto restore = qScopeGuard([] { PeerBytes::setTotal(PeerBytes::defaultTotal); });
    SharedRoom& room = PeerBytes::fittedTo(QDir::tempPath());
    ASSERT_EQ(room.total(), 384 * peerMebibyte) << "the disk of the temporary folder has less than 768 MiB free";
    std::vector<std::uint64_t> held;
    int gaveWay = 0;
    for (int address = 1; address <= 6; ++address) {
        for (int each = 0; each < 2; ++each) {
            held.push_back(room.enter("192.0.2." + std::to_string(address), [&gaveWay](const std::string&) {
                ++gaveWay;
                return true;
            }));
            ASSERT_TRUE(room.reserve(held.back(), 32 * peerMebibyte - 64 * 1024));
        }
    }
    const std::uint64_t newcomer = room.enter("198.51.100.1");
    held.push_back(newcomer);
    const auto leave = qScopeGuard([&room, &held] {
        for (const std::uint64_t id : held)
            room.leave(id);
    });

    EXPECT_FALSE(room.reserve(newcomer, peerMebibyte));
    EXPECT_TRUE(room.makeRoom("198.51.100.1", peerMebibyte).has_value());
    EXPECT_EQ(gaveWay, 1);
}
