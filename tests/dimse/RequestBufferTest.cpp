#include "dimse/RequestBuffer.h"
#include "dimse/RequestBuffers.h"

#include "core/AdmissionRoom.h"
#include "support/SocketPair.h"

#include <gtest/gtest.h>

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

// Of a small room (1 MiB, heads of 64 KiB, 256 KiB kept for heads, requests of 128 KiB at most):
// a long request takes no more than leaves the kept room free, while the heads of others still
// find room, up to the bound; a request beyond its head then finds none.
TEST(RequestBufferTest, LongRequestsLeaveTheKeptRoomToTheHeadsOfOthers)
{
    Dicom::RequestBuffers buffers(1024 * kib, 256 * kib, 64 * kib, 128 * kib);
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
// connection shut by the room), when that address holds more than a whole request (128 KiB here)
// beyond the reader's; one at a time, the next only once the first has ended.
TEST(RequestBufferTest, TheAddressHoldingMostGivesWayToAReaderHoldingLess)
{
    AdmissionRoom room;
    Dicom::RequestBuffers buffers(1024 * kib, 256 * kib, 64 * kib, 128 * kib);
    HeldByAddress most("127.0.0.5", 3, 256 * kib, room, buffers);
    HeldByAddress fewer("127.0.0.6", 1, 128 * kib, room, buffers);

    EXPECT_FALSE(buffers.makeRoom("127.0.0.5")) << "the address holding most made room for itself";
    const std::optional<AdmissionRoom::GaveWay> gone = buffers.makeRoom("127.0.0.6");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->address, "127.0.0.5");
    EXPECT_EQ(most.shutDown(), (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(buffers.makeRoom("127.0.0.7")) << "a second gave way before the first ended";

    most.end(0);
    EXPECT_TRUE(buffers.makeRoom("127.0.0.7"));
    EXPECT_EQ(most.shutDown(), (std::vector<bool>{true, true, false}));
    most.end(1);
    EXPECT_FALSE(buffers.makeRoom("127.0.0.6")) << "256 KiB against 128 KiB: no more than a request beyond";
    EXPECT_EQ(most.shutDown(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(fewer.shutDown(), std::vector<bool>{false});
}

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
