#include "core/AllocationBudget.h"
#include "core/PixelMemory.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/PixelFrames.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct CodecCase {
    const char* name;
    E_TransferSyntax syntax;
    Uint16 samples;
    Uint16 bitsAllocated;
};

// A real 256 x 256 frame of each codec: decoded within its grant; decoded too from a grant
// predicted too small, which takes what it lacks from the pixel memory; and stopped cleanly (an
// error, nothing thrown past the grant, the process going on) past its ceiling or when the memory has
// no room for what it lacks.
const CodecCase codecCases[] = {
    {"jpegBaseline", EXS_JPEGProcess1, 3, 8},    {"jpegLossless", EXS_JPEGProcess14SV1, 1, 16},
    {"jpegLs", EXS_JPEGLSLossless, 1, 16},       {"jpeg2000", EXS_JPEG2000LosslessOnly, 1, 16},
    {"jpeg2000Colour", EXS_JPEG2000, 3, 8},      {"rle", EXS_RLELossless, 1, 16},
    {"native", EXS_LittleEndianExplicit, 1, 16},
};

class PixelAdmissionTest : public testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override
    {
        if (!AllocationBudget::enforced())
            GTEST_SKIP() << "the sanitizer's allocator is not counted";
        DicomCodecs::registerCodecs();
    }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }

    // The object as the server reads it: from its file, its pixel data left there.
    std::shared_ptr<DcmFileFormat> stored()
    {
        const CodecCase& codec = GetParam();
        std::unique_ptr<DcmDataset> dataset
            = PixelImages::make(PixelImages::sized(256, 256, codec.bitsAllocated, codec.samples));
        if (TransferSyntaxConversion::convert(*dataset, codec.syntax).bad())
            return nullptr;
        const QString path = dir.filePath(QStringLiteral("object.dcm"));
        if (DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), codec.syntax).bad())
            return nullptr;
        return ObjectTranscoding::load(path);
    }

    // Whether the frame was decoded within the lease; `refusal` tells why not when it was refused.
    bool decodedWithin(DcmFileFormat& file, const PixelMemory::Lease& lease,
                       std::optional<PixelAdmission::Refusal>* refusal = nullptr)
    {
        bool decoded = false;
        const PixelAdmission::Ran ran = PixelAdmission::within(lease, QStringLiteral("1.2.3"), [&] {
            QString error;
            decoded = PixelFrames::decodedFrame(file, 1, error).has_value();
        });
        if (refusal != nullptr)
            *refusal = ran.refusal;
        return ran && decoded;
    }

    QTemporaryDir dir;
    // A frame bound of 16 KiB: a lease grows to 64 KiB at most, less than these frames need.
    PixelMemory memory{1ull << 30, 16 << 10};
};

}  // namespace

TEST_P(PixelAdmissionTest, FramesDecodeWithinTheirGrantAndStopCleanlyPastASmallerOne)
{
    const std::shared_ptr<DcmFileFormat> file = stored();
    ASSERT_TRUE(file);
    const quint64 grant
        = PixelAdmission::decodedFrameBytes(*file) + PixelAdmission::decodingGrant(*file, QVector<int>{1});
    std::optional<PixelMemory::Lease> enough = memory.take(grant);
    ASSERT_TRUE(enough);
    EXPECT_TRUE(decodedWithin(*file, *enough));
    // Less than the decoded frame alone: its buffer can't be allocated, whatever the codec.
    std::optional<PixelMemory::Lease> tooSmall = memory.take(PixelAdmission::decodedFrameBytes(*file) / 2);
    ASSERT_TRUE(tooSmall);
    const std::shared_ptr<DcmFileFormat> again = ObjectTranscoding::load(dir.filePath(QStringLiteral("object.dcm")));
    ASSERT_TRUE(again);
    std::optional<PixelAdmission::Refusal> refusal;
    EXPECT_FALSE(decodedWithin(*again, *tooSmall, &refusal));
    EXPECT_EQ(refusal, PixelAdmission::Refusal::Overspent);
    // Room for the decoded frame but not for the fragments the codec loads and what it allocates
    // beside them: stopped inside DCMTK or the codec.
    std::optional<PixelMemory::Lease> frameOnly = memory.take(PixelAdmission::decodedFrameBytes(*file) + 4096);
    ASSERT_TRUE(frameOnly);
    EXPECT_EQ(decodedWithin(*again, *frameOnly), GetParam().syntax == EXS_LittleEndianExplicit);
    // Each codec decodes again at once once given its grant.
    EXPECT_TRUE(decodedWithin(*again, *enough));
}

TEST_P(PixelAdmissionTest, AGrantPredictedTooSmallTakesWhatItLacksAsTheCodecAllocates)
{
    const std::shared_ptr<DcmFileFormat> file = stored();
    ASSERT_TRUE(file);
    const quint64 half = PixelAdmission::decodedFrameBytes(*file) / 2;
    PixelMemory roomy(1ull << 30, PixelMemory::defaultFrameBytes);
    std::optional<PixelMemory::Lease> predicted = roomy.take(half);
    ASSERT_TRUE(predicted);
    EXPECT_TRUE(decodedWithin(*file, *predicted));
    // Once decoded, the lease holds what it took beside its grant until it ends.
    EXPECT_GT(roomy.held(), half);
    // A memory with no more room than the grant: refused for want of room, at once here.
    PixelMemory full(half, PixelMemory::defaultFrameBytes, std::chrono::milliseconds(20));
    std::optional<PixelMemory::Lease> alone = full.take(half);
    ASSERT_TRUE(alone);
    const std::shared_ptr<DcmFileFormat> again = ObjectTranscoding::load(dir.filePath(QStringLiteral("object.dcm")));
    ASSERT_TRUE(again);
    std::optional<PixelAdmission::Refusal> refusal;
    EXPECT_FALSE(decodedWithin(*again, *alone, &refusal));
    EXPECT_EQ(refusal, PixelAdmission::Refusal::NoRoom);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PixelAdmissionTest, testing::ValuesIn(codecCases),
                         [](const testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

// A native frame is read from the file in place: a multi-frame object larger than its frame's grant
// still gives each frame within it.
TEST(PixelAdmissionNativeTest, NativeFramesAreReadInPlaceWithinAFramesGrant)
{
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    PixelImages::Shape shape = PixelImages::sized(512, 512, 16, 1);
    shape.frames = 40;
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("native.dcm"));
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(path);
    ASSERT_TRUE(file);
    PixelMemory memory(1ull << 30, PixelMemory::defaultFrameBytes);
    std::optional<PixelMemory::Lease> lease = memory.take(PixelAdmission::decodedFrameBytes(*file)
                                                          + PixelAdmission::decodingGrant(*file, QVector<int>{30}));
    ASSERT_TRUE(lease);
    // 20 MiB of pixel data, more than the frame's grant of some 16.5 MiB.
    ASSERT_GT(PixelAdmission::decodedObjectBytes(*file), lease->bytes());
    bool decoded = false;
    EXPECT_TRUE(PixelAdmission::within(*lease, QStringLiteral("native"), [&] {
        QString error;
        decoded = PixelFrames::decodedFrame(*file, 30, error).has_value();
    }));
    EXPECT_TRUE(decoded);
}
