#include "dicom/render/PictureEncoder.h"

#include "core/AllocationBudget.h"

#include <QImage>

#include <cstdint>

#include <gtest/gtest.h>

namespace {

// RGB noise, which JPEG at full quality writes larger than the picture's own samples.
QImage noise(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = state | 0xFF000000u;
        }
    }
    return image;
}

}  // namespace

// A JPEG output first takes what the budget has left: a picture that needs more is written again
// once the budget took more from its source, as an allocation would; a source with nothing to
// give refuses it, the budget marked, and no half-written picture comes out.
TEST(PictureEncoderTest, AJpegPastWhatTheBudgetLeftTakesMoreFromItsSourceOrIsRefused)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    const QImage image = noise(256);
    // The writer's state (1 MiB and 32 rows) and 32 KiB for its output, less than the picture.
    const std::uint64_t bytes = (1u << 20) + 32 * 1024 + (32u << 10);
    for (const bool gives : {true, false}) {
        std::uint64_t given = 0;
        QString error;
        std::optional<QByteArray> jpeg;
        bool exceeded = false;
        {
            AllocationBudget budget(
                bytes,
                [&given, gives](std::uint64_t more) {
                    given += gives ? more : 0;
                    return gives;
                },
                64 * bytes);
            jpeg = PictureEncoder::encode(image, "jpeg", 100, false, error);
            exceeded = budget.exceeded();
        }
        SCOPED_TRACE(gives ? "a source that gives" : "a source with nothing to give");
        EXPECT_EQ(jpeg.has_value(), gives) << error.toStdString();
        EXPECT_EQ(exceeded, !gives);
        if (!jpeg)
            continue;
        EXPECT_GT(jpeg->size(), 32 << 10);
        EXPECT_GT(given, 0u);
        EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
        EXPECT_EQ(QImage::fromData(*jpeg, "JPEG").size(), image.size());
    }
}
