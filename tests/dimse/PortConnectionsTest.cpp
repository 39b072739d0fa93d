#include "dimse/PortConnections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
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

namespace {

// Admits each connection from an address of its own.
std::vector<Dicom::PortConnections::Accepted> admitOneEach(Dicom::PortConnections& connections,
                                                           const std::vector<SocketPair>& sockets)
{
    std::vector<Dicom::PortConnections::Accepted> accepted;
    for (size_t each = 0; each < sockets.size(); ++each)
        accepted.push_back(connections.admit("A" + std::to_string(each), sockets[each].ends[0]));
    return accepted;
}

}  // namespace

// With no address holding more than the newcomer's plus one, a full room keeps the newcomer out
// only until the longest waiting connection has waited a second; then that one gives way, whatever
// its address, and the next newcomer again finds none that waited so long.
TEST(PortConnectionsTest, RoomFullOfManyAddressesGivesWayToNewcomersAfterASecond)
{
    Dicom::PortConnections connections;
    connections.setMaxConnections(4);
    connections.setMaxConnectionsPerAddress(2);
    const std::vector<SocketPair> waiting(4);
    const std::vector<Dicom::PortConnections::Accepted> accepted = admitOneEach(connections, waiting);
    SocketPair early;
    EXPECT_EQ(connections.admit("B", early.ends[0]).admission, Admission::WaitingRoomFull);

    std::this_thread::sleep_for(Dicom::PortConnections::longWait + std::chrono::milliseconds(100));
    SocketPair newcomer;
    const Dicom::PortConnections::Accepted admitted = connections.admit("B", newcomer.ends[0]);
    EXPECT_EQ(admitted.admission, Admission::Admitted);
    ASSERT_TRUE(admitted.gaveWay);
    EXPECT_EQ(admitted.gaveWay->address, "A0");
    EXPECT_GE(admitted.gaveWay->waited, Dicom::PortConnections::longWait);
    EXPECT_TRUE(waiting[0].readingShutDown());
    EXPECT_FALSE(connections.endWaiting("A0", accepted[0].id));
    // The others waited as long, but the newcomer's address now holds one: it is evened out first
    // only against two more, so the next longest waiting one gives way.
    SocketPair another;
    const Dicom::PortConnections::Accepted next = connections.admit("C", another.ends[0]);
    ASSERT_TRUE(next.gaveWay);
    EXPECT_EQ(next.gaveWay->address, "A1");
    for (size_t each : {2, 3})
        EXPECT_FALSE(waiting[each].readingShutDown()) << each;
}

// Short of descriptors, a newcomer to a room with places left comes in only in the place of one that
// gives way; with none to give way it is closed at once and not counted.
TEST(PortConnectionsTest, ShortOfDescriptorsANewcomerOnlyTakesThePlaceOfOneThatGivesWay)
{
    Dicom::PortConnections connections;
    connections.setMaxConnections(10);
    connections.setMaxConnectionsPerAddress(5);
    SocketPair first;
    EXPECT_EQ(connections.admit("A", first.ends[0], true).admission, Admission::DescriptorsShort);
    std::vector<SocketPair> fromA(3);
    for (const SocketPair& each : fromA)
        EXPECT_EQ(connections.admit("A", each.ends[0]).admission, Admission::Admitted);
    SocketPair newcomer;
    const Dicom::PortConnections::Accepted admitted = connections.admit("B", newcomer.ends[0], true);
    EXPECT_EQ(admitted.admission, Admission::Admitted);
    ASSERT_TRUE(admitted.gaveWay);
    EXPECT_EQ(admitted.gaveWay->address, "A");
    EXPECT_TRUE(fromA[0].readingShutDown());
    SocketPair second;
    EXPECT_EQ(connections.admit("B", second.ends[0], true).admission, Admission::DescriptorsShort);
}

// A connection that ended before its wait was ended may have its socket's number taken by a newer
// connection: giving way then shuts nothing, and the newer connection goes on.
TEST(PortConnectionsTest, GivingWayNeverShutsASocketThatTookAnEndedConnectionsNumber)
{
    Dicom::PortConnections connections;
    connections.setMaxConnections(4);
    connections.setMaxConnectionsPerAddress(2);
    auto ended = std::make_unique<SocketPair>();
    const int number = ended->ends[0];
    connections.admit("A", number);
    const std::vector<SocketPair> others(3);
    for (size_t each = 0; each < others.size(); ++each)
        EXPECT_EQ(connections.admit(each == 0 ? "A" : "C" + std::to_string(each), others[each].ends[0]).admission,
                  Admission::Admitted);
    ended.reset();
    // The system hands out the lowest free numbers: the ended connection's is one of them.
    const SocketPair reused;
    const int shared = reused.ends[0] == number ? 0 : 1;
    ASSERT_EQ(reused.ends[shared], number);

    SocketPair newcomer;
    const Dicom::PortConnections::Accepted admitted = connections.admit("B", newcomer.ends[0]);
    ASSERT_TRUE(admitted.gaveWay);
    EXPECT_EQ(admitted.gaveWay->address, "A");
    // Still open for reading: nothing to read yet, rather than the end of the stream.
    char byte = 0;
    EXPECT_EQ(::recv(reused.ends[shared], &byte, 1, MSG_DONTWAIT), -1);
    for (const SocketPair& each : others)
        EXPECT_FALSE(each.readingShutDown());
}
