#include "core/PixelMemory.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/FrameAnnouncement.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/Codestreams.h"
#include "support/Encapsulated.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Change = std::function<void(DcmDataset&)>;

Change rowsAndColumns(Uint16 rows, Uint16 columns)
{
    return [rows, columns](DcmDataset& dataset) {
        dataset.putAndInsertUint16(DCM_Rows, rows);
        dataset.putAndInsertUint16(DCM_Columns, columns);
    };
}

Change attribute(const DcmTagKey& tag, Uint16 value)
{
    return [tag, value](DcmDataset& dataset) { dataset.putAndInsertUint16(tag, value); };
}

Change frames(const char* count)
{
    return [count](DcmDataset& dataset) { dataset.putAndInsertString(DCM_NumberOfFrames, count); };
}

// The frame's one fragment rewritten from what the encoder made of it.
Change fragment(const std::function<QByteArray(const QByteArray& encoded)>& rewrite)
{
    return [rewrite](DcmDataset& dataset) {
        const E_TransferSyntax syntax = dataset.getCurrentXfer();
        const std::vector<Encapsulated::Bytes> encoded = Encapsulated::fragments(dataset, syntax);
        const QByteArray first = encoded.empty()
            ? QByteArray()
            : QByteArray(reinterpret_cast<const char*>(encoded[0].data()), int(encoded[0].size()));
        QByteArray rewritten = rewrite(first);
        if (rewritten.size() % 2 != 0)
            rewritten += '\0';
        Encapsulated::replace(dataset, {Encapsulated::Bytes(rewritten.cbegin(), rewritten.cend())}, syntax);
    };
}

Change replacedBy(const QByteArray& bytes)
{
    return fragment([bytes](const QByteArray&) { return bytes; });
}

// Two frames announced, their one fragment the encoded frame followed by a progressive frame
// header of 34,000 x 34,000: the frames can't be told apart, every codestream is checked.
Change twoFramesInOneFragmentOneLying()
{
    const Change appended
        = fragment([](const QByteArray& encoded) { return encoded + Codestreams::jpegHeader(0xC2, 34000, 34000); });
    return [appended](DcmDataset& dataset) {
        appended(dataset);
        dataset.putAndInsertString(DCM_NumberOfFrames, "2");
    };
}

struct AnnouncementCase {
    const char* name;
    E_TransferSyntax syntax;
    Uint16 samples;
    Uint16 bitsAllocated;
    // Applied to the object once encoded: what it announces from then on.
    Change change;
    bool refused;
    // Only a frame after the first is refused.
    bool laterFrameOnly = false;
};

// A real 32 x 32 frame of each codec (DCMTK's JPEG-LS encoder overruns its buffer on smaller ones), as encoded, and
// with attributes that announce more than it holds, or more than a decoded frame may be.
const AnnouncementCase announcementCases[] = {
    {"jpegBaselineAsEncoded", EXS_JPEGProcess1, 1, 8, {}, false},
    {"jpegBaselineColourAsEncoded", EXS_JPEGProcess1, 3, 8, {}, false},
    {"jpegLosslessAsEncoded", EXS_JPEGProcess14SV1, 1, 16, {}, false},
    {"jpegLsAsEncoded", EXS_JPEGLSLossless, 1, 16, {}, false},
    {"jpeg2000AsEncoded", EXS_JPEG2000LosslessOnly, 1, 16, {}, false},
    {"rleAsEncoded", EXS_RLELossless, 1, 16, {}, false},
    {"rleColourAsEncoded", EXS_RLELossless, 3, 8, {}, false},
    {"nativeAsEncoded", EXS_LittleEndianExplicit, 1, 16, {}, false},
    // Past the bound of a decoded frame (46,340 x 46,340 is 2 GiB).
    {"jpegOf46340Square", EXS_JPEGProcess1, 1, 8, rowsAndColumns(46340, 46340), true},
    {"jpegColourOf65535Square", EXS_JPEGProcess1, 3, 8, rowsAndColumns(65535, 65535), true},
    {"rleColourOf65535Square", EXS_RLELossless, 3, 8, rowsAndColumns(65535, 65535), true},
    // Within the bound, but not what the frame's own bytes hold.
    {"jpegBaselineTaller", EXS_JPEGProcess1, 1, 8, rowsAndColumns(64, 32), true},
    {"jpegBaselineColourAsGrey", EXS_JPEGProcess1, 3, 8, attribute(DCM_SamplesPerPixel, 1), true},
    {"jpegLosslessWider", EXS_JPEGProcess14SV1, 1, 16, rowsAndColumns(32, 64), true},
    {"jpegLsTaller", EXS_JPEGLSLossless, 1, 16, rowsAndColumns(128, 32), true},
    {"jpeg2000Narrower", EXS_JPEG2000LosslessOnly, 1, 16, rowsAndColumns(32, 16), true},
    {"jpeg2000Larger", EXS_JPEG2000LosslessOnly, 1, 16, rowsAndColumns(1024, 1024), true},
    {"rleSegmentsTooShort", EXS_RLELossless, 1, 16, rowsAndColumns(512, 512), true},
    {"rleTooFewSegments", EXS_RLELossless, 1, 8, attribute(DCM_BitsAllocated, 16), true},
    {"nativeLongerThanItsPixelData", EXS_LittleEndianExplicit, 1, 16, rowsAndColumns(4096, 4096), true},
    {"nativeFramesPastItsPixelData", EXS_LittleEndianExplicit, 1, 16, frames("2"), true, true},
    // Every frame header a JPEG frame holds, and every codestream of fragments that can't be cut.
    {"jpegSecondFrameHeaderLarger", EXS_JPEGProcess1, 1, 8,
     fragment([](const QByteArray& encoded) { return encoded + Codestreams::jpegHeader(0xC0, 4096, 4096); }), true},
    {"jpegProgressiveLarger", EXS_JPEGProcess1, 1, 8, replacedBy(Codestreams::jpegHeader(0xC2, 34000, 34000)), true},
    {"jpegTwoFramesInOneFragmentOneLying", EXS_JPEGProcess1, 1, 8, twoFramesInOneFragmentOneLying(), true},
    // A JP2 file's codestream, and RLE segment tables.
    {"jpeg2000InJp2AsItsFrame", EXS_JPEG2000LosslessOnly, 1, 8,
     replacedBy(Codestreams::jp2(Codestreams::jpeg2000(32, 32, 32, 5, true), 32, 32)), false},
    {"jpeg2000InJp2LargerThanItsFrame", EXS_JPEG2000LosslessOnly, 1, 8,
     replacedBy(Codestreams::jp2(Codestreams::jpeg2000(1024, 1024, 1024, 5, true), 32, 32)), true},
    {"rleAsManySegmentsAsSamples", EXS_RLELossless, 1, 8, replacedBy(Codestreams::rle(1, 32 * 32)), false},
    {"rleMoreSegmentsThanSamples", EXS_RLELossless, 1, 8, replacedBy(Codestreams::rle(3, 32 * 32)), true},
};

class FrameAnnouncementTest : public testing::TestWithParam<AnnouncementCase> {
protected:
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }

    QTemporaryDir dir;
};

}  // namespace

TEST_P(FrameAnnouncementTest, FramesAreRefusedWhenTheirBytesHoldLessThanTheyAnnounce)
{
    const AnnouncementCase& test = GetParam();
    std::unique_ptr<DcmDataset> dataset
        = PixelImages::make(PixelImages::sized(32, 32, test.bitsAllocated, test.samples));
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, test.syntax).good());
    if (test.change)
        test.change(*dataset);
    const QString path = dir.filePath(QStringLiteral("object.dcm"));
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), test.syntax).good());
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(path);
    ASSERT_TRUE(file);
    const std::optional<QString> refusal = FrameAnnouncement::refusalOfAll(*file, PixelMemory::defaultFrameBytes);
    EXPECT_EQ(refusal.has_value(), test.refused) << refusal.value_or(QString()).toStdString();
    EXPECT_EQ(FrameAnnouncement::refusal(*file, 1, PixelMemory::defaultFrameBytes).has_value(),
              test.refused && !test.laterFrameOnly);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameAnnouncementTest, testing::ValuesIn(announcementCases),
                         [](const testing::TestParamInfo<AnnouncementCase>& info) { return info.param.name; });

TEST(FrameAnnouncementSizeTest, DecodedFramesAreCountedPastDcmtksThirtyTwoBits)
{
    DcmDataset dataset;
    dataset.putAndInsertUint16(DCM_Rows, 65535);
    dataset.putAndInsertUint16(DCM_Columns, 65535);
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 3);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 8);
    // 12.9 GB, which DCMTK's 32-bit frame size wraps to 4.29 GB.
    EXPECT_EQ(FrameAnnouncement::decodedBytes(dataset), 12884508675ull);
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 1);
    dataset.putAndInsertUint16(DCM_Rows, 3);
    dataset.putAndInsertUint16(DCM_Columns, 3);
    EXPECT_EQ(FrameAnnouncement::decodedBytes(dataset), 2u);
}
