#include "dimse/PortConnections.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Admission = Dicom::PortConnections::Admission;

// Both ends of a connection: the port's and the peer's.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    ~SocketPair()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // The port's end reads the end of the stream at once once its reading is shut down; a live
    // connection has nothing to read.
    bool readingShutDown() const
    {
        char byte = 0;
        return ::recv(ends[0], &byte, 1, MSG_DONTWAIT) == 0;
    }
    int ends[2] = {-1, -1};
};

// A waiting room of four, two for each address: a newcomer gets room only from an address with at
// least two more connections waiting than its own, and then the longest waiting one of the address
// with most gives way, its reading shut down.
TEST(PortConnectionsTest, FullWaitingRoomMakesRoomOnlyToEvenAddressesOut)
{
    struct Step {
        const char* address;
        Admission admission;
        // The earlier step whose connection gives way, if any.
        std::optional<size_t> gaveWay;
    };
    const Step steps[] = {
        {"A", Admission::Admitted, {}},
        {"A", Admission::Admitted, {}},
        {"B", Admission::Admitted, {}},
        {"A", Admission::AddressWaitingFull, {}},
        {"B", Admission::Admitted, {}},
        // A and B have two each, the newcomer's address none: A's first waited longest.
        {"C", Admission::Admitted, 0},
        {"C", Admission::WaitingRoomFull, {}},
        {"A", Admission::WaitingRoomFull, {}},
        {"D", Admission::Admitted, 2},
    };
    Dicom::PortConnections connections;
    connections.setMaxConnections(4);
    connections.setMaxConnectionsPerAddress(2);
    std::vector<SocketPair> sockets(std::size(steps));
    std::vector<Dicom::PortConnections::Accepted> accepted;
    for (size_t step = 0; step < std::size(steps); ++step) {
        accepted.push_back(connections.admit(steps[step].address, sockets[step].ends[0]));
        EXPECT_EQ(accepted.back().admission, steps[step].admission) << "step " << step;
        EXPECT_EQ(accepted.back().gaveWay.has_value(), steps[step].gaveWay.has_value()) << "step " << step;
        if (!steps[step].gaveWay || !accepted.back().gaveWay)
            continue;
        const size_t gone = *steps[step].gaveWay;
        EXPECT_EQ(accepted.back().gaveWay->address, steps[gone].address) << "step " << step;
        EXPECT_TRUE(sockets[gone].readingShutDown()) << "step " << step;
        EXPECT_FALSE(connections.endWaiting(steps[gone].address, accepted[gone].id)) << "step " << step;
    }
    // Those still waiting were left alone; once their requests came, they take places up to the limit.
    for (size_t step : {1, 4, 5, 8}) {
        EXPECT_FALSE(sockets[step].readingShutDown()) << "step " << step;
        EXPECT_TRUE(connections.endWaiting(steps[step].address, accepted[step].id)) << "step " << step;
        EXPECT_TRUE(connections.takePlace()) << "step " << step;
    }
    EXPECT_FALSE(connections.takePlace());
    connections.release("A", true);
    EXPECT_TRUE(connections.takePlace());
    // The waiting room is empty again: anyone is let in.
    SocketPair late;
    EXPECT_EQ(connections.admit("C", late.ends[0]).admission, Admission::Admitted);
}

}
