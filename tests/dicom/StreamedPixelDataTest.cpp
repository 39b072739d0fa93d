#include "dicom/codec/StreamedPixelData.h"

#include "dcmtk/dcmdata/dcdatset.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr quint64 frameBytes = 4096;

// Frame `number` is `number` repeated; the frame named `failing` can't be made.
StreamedPixelData::FrameSource framesFailingAt(int failing)
{
    return [failing](int number) -> std::optional<QByteArray> {
        if (number == failing)
            return std::nullopt;
        return QByteArray(int(frameBytes), char(number));
    };
}

}  // namespace

// A frame that fails while the value is written runs the route's ending once, however often DCMTK's
// writer asks for the blocks after it, and the value never reads past it.
TEST(StreamedPixelDataTest, AFrameFailingWhileWrittenEndsTheConnectionOnce)
{
    auto pixels = std::make_unique<StreamedPixelData>(EVR_OB, frameBytes, 3, framesFailingAt(2));
    int endings = 0;
    pixels->setOnFailure([&endings] { ++endings; });
    std::vector<char> block(frameBytes);
    ASSERT_TRUE(pixels->getPartialValue(block.data(), 0, Uint32(frameBytes), nullptr, gLocalByteOrder).good());
    EXPECT_EQ(block.front(), 1);
    EXPECT_TRUE(
        pixels->getPartialValue(block.data(), Uint32(frameBytes), Uint32(frameBytes), nullptr, gLocalByteOrder).bad());
    EXPECT_TRUE(pixels->getPartialValue(block.data(), Uint32(2 * frameBytes), 16, nullptr, gLocalByteOrder).bad());
    EXPECT_TRUE(pixels->failed());
    EXPECT_EQ(endings, 1);

    DcmDataset dataset;
    ASSERT_TRUE(dataset.insert(pixels.release()).good());
    ASSERT_NE(StreamedPixelData::of(dataset), nullptr);
    EXPECT_TRUE(StreamedPixelData::of(dataset)->failed());
    DcmDataset plain;
    EXPECT_EQ(StreamedPixelData::of(plain), nullptr);
}
