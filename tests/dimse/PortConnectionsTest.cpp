#include "dimse/PortConnections.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <vector>

namespace {

using Admission = Dicom::PortConnections::Admission;

// Each step's connection has the socket number 100 + its step.
int socketOf(size_t step)
{
    return 100 + static_cast<int>(step);
}

// Two waiting connections for each address. Once the room is full (the process nears its
// open-file limit), a newcomer comes in only in the place of the longest waiting connection of the
// address with most of the room, and only when that address holds more than the newcomer's; of
// addresses holding as many, the one whose connection waited longest gives way. How long anyone has
// waited alone never makes room.
TEST(PortConnectionsTest, FullRoomMakesRoomOnlyForAnAddressHoldingFewer)
{
    struct Step {
        const char* address;
        bool roomFull;
        Admission admission;
        // The earlier step whose connection gives way, if any.
        std::optional<size_t> gaveWay;
    };
    const Step steps[] = {
        {"A", false, Admission::Admitted, {}},
        {"A", false, Admission::Admitted, {}},
        {"B", false, Admission::Admitted, {}},
        {"A", false, Admission::AddressWaitingFull, {}},
        // A holds two, B one: A's first, the longest waiting, gives way.
        {"B", true, Admission::Admitted, 0},
        // B now holds two, A one, C none.
        {"C", true, Admission::Admitted, 2},
        // A, B and C hold one each: none gives way to one of them.
        {"C", true, Admission::RoomFull, {}},
        {"A", true, Admission::RoomFull, {}},
        // Nor to them once one waited long, but to an address holding none: the longest waiting goes.
        {"D", true, Admission::Admitted, 1},
        {"E", true, Admission::Admitted, 4},
    };
    Dicom::PortConnections connections;
    connections.setMaxConnections(4);
    connections.setMaxConnectionsPerAddress(2);
    std::vector<Dicom::PortConnections::Accepted> accepted;
    for (size_t step = 0; step < std::size(steps); ++step) {
        accepted.push_back(connections.admit(steps[step].address, socketOf(step), steps[step].roomFull));
        EXPECT_EQ(accepted.back().admission, steps[step].admission) << "step " << step;
        EXPECT_EQ(accepted.back().gaveWay.has_value(), steps[step].gaveWay.has_value()) << "step " << step;
        if (!steps[step].gaveWay || !accepted.back().gaveWay)
            continue;
        const size_t gone = *steps[step].gaveWay;
        EXPECT_EQ(accepted.back().gaveWay->address, steps[gone].address) << "step " << step;
        EXPECT_EQ(accepted.back().gaveWay->socket, socketOf(gone)) << "step " << step;
        EXPECT_FALSE(connections.endWaiting(steps[gone].address, accepted[gone].id)) << "step " << step;
    }
    // Those still waiting were left alone; once their requests came, they take places up to the limit.
    for (size_t step : {5, 8, 9}) {
        EXPECT_TRUE(connections.endWaiting(steps[step].address, accepted[step].id)) << "step " << step;
        EXPECT_TRUE(connections.takePlace()) << "step " << step;
    }
    EXPECT_TRUE(connections.takePlace());
    EXPECT_FALSE(connections.takePlace());
    connections.release("C", true);
    EXPECT_TRUE(connections.takePlace());
}

// A connection whose first bytes came waits no more: however full the room, it never gives way,
// and the address it came from still counts it.
TEST(PortConnectionsTest, ConnectionWhoseFirstBytesCameNeverGivesWay)
{
    Dicom::PortConnections connections;
    connections.setMaxConnections(10);
    connections.setMaxConnectionsPerAddress(3);
    std::vector<Dicom::PortConnections::Accepted> fromA;
    for (int socket = 0; socket < 3; ++socket)
        fromA.push_back(connections.admit("A", socket, false));
    for (const auto& each : fromA)
        EXPECT_TRUE(connections.endWaiting("A", each.id));
    const Dicom::PortConnections::Accepted newcomer = connections.admit("B", 10, true);
    EXPECT_EQ(newcomer.admission, Admission::RoomFull);
    EXPECT_FALSE(newcomer.gaveWay);
    // A holds its share: a fourth is to be refused once its request comes.
    EXPECT_EQ(connections.admit("A", 11, false).admission, Admission::AddressFull);
}

}
