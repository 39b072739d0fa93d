#include "dicom/io/SingleBitFrames.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <vector>

TEST(SingleBitFramesTest, BitsMoveToBitZeroAndTheLastByteIsPaddedWithZero)
{
    struct Case {
        const char* packed;  // hex
        quint64 firstBit;
        quint64 bitCount;
        const char* expected;  // hex; empty: nothing
    };
    const std::vector<Case> cases{
        {"a5", 0, 8, "a5"},        {"f00f", 4, 8, "ff"},
        {"0ff0", 4, 8, "00"},      {"ffff", 3, 5, "1f"},  // the bits after the frame are not its own
        {"ffffff", 5, 12, "ff0f"}, {"8001", 7, 2, "03"},  // across a byte border
        {"ff", 4, 8, ""},  // ends before the frame does
        {"ab", 0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SingleBitFrames::aligned(QByteArray::fromHex(c.packed), c.firstBit, c.bitCount).toHex(),
                  QByteArray(c.expected))
            << c.packed << " from bit " << c.firstBit << ", " << c.bitCount << " bits";
    }
}

// Frames of 5 x 7 = 35 bits: frame 1 starts at bit 3 of byte 4, frame 2 at bit 6 of byte 8.
TEST(SingleBitFramesTest, FramesAreCutAtTheirOwnBitFromThePixelData)
{
    const PixelImages::BitPattern pattern
        = [](int frame, int row, int column) { return (row * 7 + column + frame) % 3 == 0 || row == frame; };
    PixelImages::Shape shape;
    shape.rows = 5;
    shape.columns = 7;
    shape.frames = 3;
    const std::unique_ptr<DcmDataset> dataset = PixelImages::singleBit(shape, pattern);
    DcmElement* pixels = nullptr;
    ASSERT_TRUE(dataset->findAndGetElement(DCM_PixelData, pixels).good());
    const quint64 bits = SingleBitFrames::frameBits(5, 7, 1);
    ASSERT_EQ(bits, 35u);
    EXPECT_EQ(SingleBitFrames::frameBytes(bits), 5u);
    for (int frame = 0; frame < 3; ++frame) {
        const std::optional<QByteArray> cut = SingleBitFrames::frame(*pixels, bits, frame);
        ASSERT_TRUE(cut) << frame;
        EXPECT_EQ(cut->toHex(), PixelImages::singleBitFrame(5, 7, frame, pattern).toHex()) << frame;
    }
    EXPECT_FALSE(SingleBitFrames::frame(*pixels, bits, 3));
    EXPECT_FALSE(SingleBitFrames::frame(*pixels, bits, -1));
    EXPECT_FALSE(SingleBitFrames::frame(*pixels, 0, 0));
}
