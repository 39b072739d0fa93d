#include "dimse/transport/PortConnections.h"

#include <gtest/gtest.h>

namespace {

using Admission = Dicom::PortConnections::Admission;

// An address may have its share of the port's connections waiting for their first bytes, and hold
// its share in all: a connection beyond the first is closed at once, one beyond the second is
// refused once its request comes. Places among the associations are taken only by requests that
// came, up to the port's limit.
TEST(PortConnectionsTest, AddressSharesOfWaitingAndHeldConnectionsAndThePortsPlaces)
{
    Dicom::PortConnections connections;
    connections.setMaxConnections(4);
    connections.setMaxConnectionsPerAddress(2);
    EXPECT_EQ(connections.admit("A"), Admission::Admitted);
    EXPECT_EQ(connections.admit("A"), Admission::Admitted);
    EXPECT_EQ(connections.admit("A"), Admission::AddressWaitingFull);
    EXPECT_EQ(connections.admit("B"), Admission::Admitted);
    // A's first request came: A may have one more waiting, beyond its share of held ones.
    connections.endWaiting("A");
    EXPECT_EQ(connections.admit("A"), Admission::AddressFull);
    EXPECT_EQ(connections.admit("A"), Admission::AddressWaitingFull);
    // A connection closed while waiting leaves its address room for another.
    connections.endWaiting("A");
    connections.release("A", false);
    EXPECT_EQ(connections.admit("A"), Admission::AddressFull);

    for (int place = 0; place < 4; ++place)
        EXPECT_TRUE(connections.takePlace()) << place;
    EXPECT_FALSE(connections.takePlace());
    connections.release("B", true);
    EXPECT_TRUE(connections.takePlace());
}

// The share is at most half the port's connections, so one address always leaves room for others.
TEST(PortConnectionsTest, AnAddressShareIsAtMostHalfThePort)
{
    Dicom::PortConnections connections;
    connections.setMaxConnections(10);
    connections.setMaxConnectionsPerAddress(50);
    EXPECT_EQ(connections.addressShare(), 5);
    connections.setMaxConnections(1);
    EXPECT_EQ(connections.addressShare(), 1);
}

}  // namespace
