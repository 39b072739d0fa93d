#include "dimse/transport/RequestBuffer.h"
#include "dimse/transport/RequestBuffers.h"

#include "core/AdmissionRoom.h"
#include "support/SocketPair.h"

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Reads `size` bytes of `byte` at most per call, as a socket holding plenty would.
Dicom::RequestBuffer::Read plenty(char byte)
{
    return [byte](char* into, std::size_t most) {
        std::memset(into, byte, most);
        return long(most);
    };
}

constexpr std::size_t kib = 1024;

// Reads into the buffer until the room has none for it: the bytes it holds then.
std::size_t readUntilStarved(Dicom::RequestBuffer& buffer)
{
    while (buffer.readSome(Dicom::RequestBuffer::chunk, plenty('r'))) { }
    return buffer.bytes().size();
}

// Buffers of one address whose connections wait in a room of the test's, each holding `bytes`.
class HeldByAddress {
public:
    HeldByAddress(const char* address, int count, std::size_t bytes, AdmissionRoom& room,
                  Dicom::RequestBuffers& buffers)
        : m_pairs(std::size_t(count))
    {
        for (const SocketPair& pair : m_pairs) {
            const std::uint64_t id = room.enter(address, pair.waiting(), false).id;
            m_buffers.push_back(
                std::make_unique<Dicom::RequestBuffer>(Dicom::RequestBuffers::Holder{address, &room, id}, buffers));
            for (std::size_t held = 0; held < bytes; held += Dicom::RequestBuffer::chunk)
                m_buffers.back()->readSome(Dicom::RequestBuffer::chunk, plenty('h'));
        }
    }
    // Which of them were made to give way.
    std::vector<bool> shutDown() const
    {
        std::vector<bool> shut;
        for (const SocketPair& pair : m_pairs)
            shut.push_back(pair.shutDown());
        return shut;
    }
    // The buffer ends, as its holder ends it once its connection gave way.
    void end(std::size_t index) { m_buffers.at(index).reset(); }

private:
    std::vector<SocketPair> m_pairs;
    std::vector<std::unique_ptr<Dicom::RequestBuffer>> m_buffers;
};

}  // namespace

// Of a small room (1 MiB, heads of 64 KiB, 256 KiB kept for heads):
// a long request takes no more than leaves the kept room free, while the heads of others still
// find room, up to the bound; a request beyond its head then finds none.
TEST(RequestBufferTest, LongRequestsLeaveTheKeptRoomToTheHeadsOfOthers)
{
    Dicom::RequestBuffers buffers(1024 * kib, 256 * kib, 64 * kib);
    Dicom::RequestBuffer longRequest({"127.0.0.5"}, buffers);
    EXPECT_EQ(readUntilStarved(longRequest), 64 * kib + 768 * kib);
    EXPECT_TRUE(longRequest.starved());

    std::vector<std::unique_ptr<Dicom::RequestBuffer>> heads;
    for (int each = 0; each < 3; ++each) {
        heads.push_back(std::make_unique<Dicom::RequestBuffer>(Dicom::RequestBuffers::Holder{"127.0.0.6"}, buffers));
        EXPECT_EQ(readUntilStarved(*heads.back()), 64 * kib) << each;
    }
    EXPECT_EQ(buffers.held(), 1024 * kib);
    EXPECT_FALSE(buffers.roomLeft());
    Dicom::RequestBuffer head({"127.0.0.7"}, buffers);
    EXPECT_EQ(readUntilStarved(head), 0u);
}

// A reader that finds no room makes the oldest buffer of the address holding most give way (its
// connection shut by the room), when that address holds more than a head (64 KiB here) beyond the
// reader's; each starved request has one buffer giving way for it at a time, and the room it gives
// back is kept for that address a while: a flood refilling at once, or the heads of others, find
// none of it until then.
TEST(RequestBufferTest, TheAddressHoldingMostGivesWayToAReaderHoldingLessAndItsRoomIsKeptForTheReader)
{
    AdmissionRoom room;
    auto now = std::chrono::steady_clock::now();
    Dicom::RequestBuffers buffers(1024 * kib, 256 * kib, 64 * kib, [&now] { return now; });
    HeldByAddress most("127.0.0.5", 3, 256 * kib, room, buffers);
    HeldByAddress fewer("127.0.0.6", 1, 192 * kib, room, buffers);
    HeldByAddress heads("127.0.0.8", 1, 64 * kib, room, buffers);
    ASSERT_EQ(buffers.held(), 1024 * kib);

    EXPECT_FALSE(buffers.makeRoom("127.0.0.5")) << "the address holding most made room for itself";
    const std::optional<AdmissionRoom::GaveWay> gone = buffers.makeRoom("127.0.0.6");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->address, "127.0.0.5");
    EXPECT_EQ(most.shutDown(), (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(buffers.makeRoom("127.0.0.6")) << "a second gave way for one reader before the first ended";
    EXPECT_TRUE(buffers.makeRoom("127.0.0.6", 2)) << "a second starved request of the address waited for the first";
    EXPECT_TRUE(buffers.makeRoom("127.0.0.7")) << "another starved address waited for the first";
    EXPECT_EQ(most.shutDown(), (std::vector<bool>{true, true, true}));

    most.end(0);
    Dicom::RequestBuffer refill({"127.0.0.5"}, buffers);
    Dicom::RequestBuffer head({"127.0.0.9"}, buffers);
    EXPECT_EQ(readUntilStarved(refill), 0u) << "the flood took the room kept for the reader";
    EXPECT_EQ(readUntilStarved(head), 0u) << "a head took the room kept for the reader";
    Dicom::RequestBuffer reader({"127.0.0.6"}, buffers);
    EXPECT_EQ(readUntilStarved(reader), 256 * kib);

    most.end(1);
    now += Dicom::RequestBuffers::claimTime;
    EXPECT_EQ(readUntilStarved(head), 256 * kib) << "the room kept for a reader that never came stayed kept";
    EXPECT_EQ(fewer.shutDown(), std::vector<bool>{false});
}

// The process's room under floods that fill it, each connection of a flood opened again at once
// when it gives way, refilled before the starved reader looks again: a request of the size real
// peers send, from an address holding nothing else, finds room after a few of the flood's buffers
// gave way, never one of its own.
struct BufferFlood {
    const char* name;
    int addresses;
    int connectionsPerAddress;
    std::size_t bytesPerConnection;
};

class RequestBufferFloodTest : public testing::TestWithParam<BufferFlood> { };

// Connections of one flood, each refilled at once once it gave way.
class RefillingFlood {
public:
    RefillingFlood(const BufferFlood& flood, AdmissionRoom& room, Dicom::RequestBuffers& buffers)
        : m_flood(flood), m_room(room), m_buffers(buffers)
    {
        for (int address = 0; address < flood.addresses; ++address) {
            for (int each = 0; each < flood.connectionsPerAddress; ++each)
                open("10.0." + std::to_string(address / 250) + "." + std::to_string(address % 250 + 1));
        }
    }
    // Closes every connection that gave way and opens another of its address in its place, which
    // reads as much as it can at once. How many gave way.
    int refill()
    {
        int gaveWay = 0;
        for (std::size_t at = 0; at < m_connections.size(); ++at) {
            if (!m_connections[at].pair->shutDown())
                continue;
            const std::string address = m_connections[at].address;
            m_connections[at] = {};
            open(address, at);
            ++gaveWay;
        }
        return gaveWay;
    }

private:
    struct Connection {
        std::string address;
        std::unique_ptr<SocketPair> pair;
        std::unique_ptr<Dicom::RequestBuffer> buffer;
    };

    void open(const std::string& address, std::optional<std::size_t> at = std::nullopt)
    {
        Connection connection{address, std::make_unique<SocketPair>(), nullptr};
        const std::uint64_t id = m_room.enter(address, connection.pair->waiting(), false).id;
        connection.buffer
            = std::make_unique<Dicom::RequestBuffer>(Dicom::RequestBuffers::Holder{address, &m_room, id}, m_buffers);
        for (std::size_t held = 0; held < m_flood.bytesPerConnection;) {
            const std::size_t most = std::min(Dicom::RequestBuffer::chunk, m_flood.bytesPerConnection - held);
            if (!connection.buffer->readSome(most, plenty('f')))
                break;
            held += most;
        }
        if (at)
            m_connections[*at] = std::move(connection);
        else
            m_connections.push_back(std::move(connection));
    }

    const BufferFlood m_flood;
    AdmissionRoom& m_room;
    Dicom::RequestBuffers& m_buffers;
    std::vector<Connection> m_connections;
};

TEST_P(RequestBufferFloodTest, RequestsOfRealSizeFindRoom)
{
    // The process's room scaled down by eight, its heads as large: the floods scaled alike.
    constexpr std::size_t bound = Dicom::RequestBuffers::processBound / 8;
    struct Reader {
        const char* what;
        std::size_t bytes;
    };
    const Reader readers[] = {{"a TLS head", 2 * kib}, {"120 presentation contexts", 12 * kib}, {"200 KB", 200'000}};
    for (const Reader& each : readers) {
        AdmissionRoom room;
        Dicom::RequestBuffers buffers(bound, Dicom::RequestBuffers::processHeadRoom / 8,
                                      Dicom::RequestBuffers::processHeadBytes);
        RefillingFlood flood(GetParam(), room, buffers);

        Dicom::RequestBuffer reader({"192.168.1.1"}, buffers);
        int starvations = 0;
        int gaveWay = 0;
        while (reader.bytes().size() < each.bytes && starvations < 100) {
            const std::size_t most = std::min(Dicom::RequestBuffer::chunk, each.bytes - reader.bytes().size());
            if (reader.readSome(most, plenty('r')))
                continue;
            ++starvations;
            buffers.makeRoom("192.168.1.1");
            gaveWay += flood.refill();
        }
        EXPECT_EQ(reader.bytes().size(), each.bytes) << each.what << ": starved " << starvations << " times";
        std::cout << GetParam().name << ", " << each.what << ": " << starvations << " starvations, " << gaveWay
                  << " of the flood's buffers gave way" << std::endl;
    }
}

// Floods measured against the process's room, scaled by eight: heads only from many addresses or
// from few, equal holders of 1 MiB, holders of 1.5 MiB, whole long requests one byte short of
// their end.
const BufferFlood bufferFloods[] = {
    {"HeadsFromManyAddresses", 25, 6, 64 * kib},        {"HeadsFromFewAddresses", 2, 70, 64 * kib},
    {"EqualHoldersOfOneMiB", 8, 16, 64 * kib},          {"HoldersOfOneAndAHalfMiB", 6, 24, 64 * kib},
    {"LongRequestsOneByteShort", 8, 1, 1024 * kib - 1}, {"HalfMiBRequestsOneByteShort", 8, 3, 500 * kib - 1},
};

INSTANTIATE_TEST_SUITE_P(Floods, RequestBufferFloodTest, testing::ValuesIn(bufferFloods),
                         [](const testing::TestParamInfo<BufferFlood>& row) { return std::string(row.param.name); });

// The process's buffers together hold no more than their bound: once they are full, a buffer
// reads nothing more (starved, its read left undone), and the room a buffer gives back (taking its
// bytes out for their reader, or ending) serves the next read. A read that brings fewer bytes than
// it was allowed keeps only those.
TEST(RequestBufferTest, TheProcessBuffersHoldNoMoreThanTheirBound)
{
    constexpr std::size_t chunk = Dicom::RequestBuffer::chunk;
    std::vector<std::unique_ptr<Dicom::RequestBuffer>> full;
    while (Dicom::RequestBuffers::process().roomLeft()) {
        full.push_back(std::make_unique<Dicom::RequestBuffer>());
        ASSERT_EQ(full.back()->readSome(1 << 20, plenty('a')), std::optional<long>(long(chunk)));
    }
    EXPECT_EQ(full.size(), Dicom::RequestBuffers::processBound / chunk);

    Dicom::RequestBuffer starved;
    bool read = false;
    EXPECT_FALSE(starved.readSome(chunk, [&read](char*, std::size_t) { return long(read = true); }));
    EXPECT_FALSE(read);
    EXPECT_TRUE(starved.starved());

    EXPECT_EQ(full.back()->take(), std::string(chunk, 'a'));
    const Dicom::RequestBuffer::Read tenBytes = [](char* into, std::size_t) {
        std::memcpy(into, "ten bytes!", 10);
        return 10L;
    };
    EXPECT_EQ(starved.readSome(chunk, tenBytes), std::optional<long>(10));
    EXPECT_FALSE(starved.starved());
    EXPECT_EQ(starved.bytes(), "ten bytes!");
    full.pop_back();
    full.pop_back();
    EXPECT_EQ(starved.readSome(chunk, plenty('b')), std::optional<long>(long(chunk)));
    EXPECT_EQ(starved.bytes().size(), 10 + chunk);
}

// The bytes offered with a socket go to the transport connection made of that socket on the same
// thread, once; another socket's connection, or one made after the offer is withdrawn, gets none.
TEST(RequestBufferTest, OfferedBytesGoOnceToTheirSocketsConnection)
{
    const auto buffer = std::make_shared<Dicom::RequestBuffer>();
    ASSERT_TRUE(buffer->readSome(5, plenty('x')));
    Dicom::RequestBuffer::offer(7, buffer);
    EXPECT_EQ(Dicom::RequestBuffer::offered(8), "");
    EXPECT_EQ(Dicom::RequestBuffer::offered(7), "xxxxx");
    EXPECT_EQ(Dicom::RequestBuffer::offered(7), "");
    Dicom::RequestBuffer::offer(7, buffer);
    Dicom::RequestBuffer::offer(-1, nullptr);
    EXPECT_EQ(Dicom::RequestBuffer::offered(7), "");
}
