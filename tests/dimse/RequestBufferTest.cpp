#include "dimse/RequestBuffer.h"

#include <gtest/gtest.h>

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

}  // namespace

// The process's buffers together hold no more than their bound: once they are full, a buffer
// reads nothing more (starved, its read left undone), and the room a buffer gives back (taking its
// bytes out for their reader, or ending) serves the next read. A read that brings fewer bytes than
// it was allowed keeps only those.
TEST(RequestBufferTest, TheProcessBuffersHoldNoMoreThanTheirBound)
{
    constexpr std::size_t chunk = Dicom::RequestBuffer::chunk;
    std::vector<std::unique_ptr<Dicom::RequestBuffer>> full;
    while (Dicom::RequestBuffer::roomLeft()) {
        full.push_back(std::make_unique<Dicom::RequestBuffer>());
        ASSERT_EQ(full.back()->readSome(1 << 20, plenty('a')), std::optional<long>(long(chunk)));
    }
    EXPECT_EQ(full.size(), Dicom::RequestBuffer::processBound / chunk);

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
