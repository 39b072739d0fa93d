/*
 * Checks the reader that cuts messages out of a byte stream, where one read may hold part of a
 * frame or several frames. An append returns the messages it completed and an overflow flag, and
 * unfinished bytes wait in the reader for the next append. The tests therefore feed reads in order
 * to one reader and check both what came out and how much is still buffered.
 */
#include "hl7/net/Hl7FrameReader.h"

#include <gtest/gtest.h>

namespace {

const QByteArray start("\x0B", 1);
const QByteArray end("\x1C\x0D", 2);

QByteArray frameReaderTestFramed(const QByteArray& text)
{
    return start + text + end;
}

}

// Reads given one after the other, and the messages cut out of them in order.
TEST(FrameReaderTest, CutsMessagesAtTheStartByteAndTheEndBlock)
{
    const struct {
        const char* name;
        QList<QByteArray> reads;
        QList<QByteArray> messages;
        // Counts the start byte too: a waiting start byte plus "MSH" makes 4.
        int leftBuffered;
    } cases[] = {
        {"one frame", {frameReaderTestFramed("MSH|A")}, {"MSH|A"}, 0},
        {"two frames in one read",
         {frameReaderTestFramed("MSH|A") + frameReaderTestFramed("MSH|B")},
         {"MSH|A", "MSH|B"},
         0},
        {"a frame over three reads", {start + "MS", "H|", QByteArray("A") + end}, {"MSH|A"}, 0},
        {"an end block split between reads", {start + "MSH|A\x1C", "\x0D"}, {"MSH|A"}, 0},
        {"stray bytes before the frame", {QByteArray("noise") + frameReaderTestFramed("MSH|A")}, {"MSH|A"}, 0},
        {"bytes without any block wait", {"noise"}, {}, 5},
        {"an end block alone drops what waits", {"noise", end}, {}, 0},
        {"an end block before the frame", {end + frameReaderTestFramed("MSH|A")}, {"MSH|A"}, 0},
        {"a second start byte is text", {start + "A" + start + "B" + end}, {QByteArray("A") + start + "B"}, 0},
        {"an empty frame", {start + end}, {QByteArray()}, 0},
        {"a frame and the start of the next", {frameReaderTestFramed("MSH|A") + start + "MSH"}, {"MSH|A"}, 4},
    };
    for (const auto& c : cases) {
        // A new reader for each row, so that bytes left waiting by one row can't reach the next.
        Hl7FrameReader reader(start, end, 1024);
        QList<QByteArray> messages;
        for (const QByteArray& read : c.reads) {
            const Hl7FrameReader::Result result = reader.append(read);
            EXPECT_FALSE(result.overflow) << c.name;
            // Collected over the reads, because a message appears only with the read that
            // completes its end block.
            messages << result.messages;
        }
        EXPECT_EQ(messages, c.messages) << c.name;
        EXPECT_EQ(reader.buffered(), c.leftBuffered) << c.name;
    }
}

TEST(FrameReaderTest, AnUnfinishedFrameOverTheLimitIsDropped)
{
    Hl7FrameReader reader(start, end, 16);
    // The start byte and 15 others make exactly 16, which is still allowed; the next byte goes
    // over the limit.
    EXPECT_FALSE(reader.append(start + QByteArray(15, 'x')).overflow);
    const Hl7FrameReader::Result result = reader.append("y");
    EXPECT_TRUE(result.overflow);
    EXPECT_TRUE(result.messages.isEmpty());
    // The whole unfinished frame is dropped, not just the byte that went over.
    EXPECT_EQ(reader.buffered(), 0);
    EXPECT_EQ(reader.append(frameReaderTestFramed("MSH|A")).messages, QList<QByteArray>{"MSH|A"})
        << "the reader starts afresh";
}

TEST(FrameReaderTest, FramesWithinTheLimitPassWhateverTheirNumber)
{
    Hl7FrameReader reader(start, end, 16);
    QByteArray many;
    for (int i = 0; i < 10; ++i)
        many += frameReaderTestFramed("MSH|0123456789");
    // Each frame is 14 bytes of text plus 3 framing bytes, so 17, and the read holds 170. Both
    // exceed 16, yet nothing overflows: neither the size of a read nor that of a complete frame is
    // held against the limit.
    const Hl7FrameReader::Result result = reader.append(many);
    EXPECT_FALSE(result.overflow);
    EXPECT_EQ(result.messages.size(), 10);
}
