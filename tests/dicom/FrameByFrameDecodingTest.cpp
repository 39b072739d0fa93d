/*
 * Checks the conversion that decodes compressed pixel data frame by frame against the conversion
 * of the whole object: both start from the same saved file and must write the same bytes. The
 * targets are native syntaxes and two lossless compressed ones, for which the decoded frames are
 * encoded again. A last test settles which objects and targets this route accepts. The codecs must
 * be registered before sources are compressed, and an empty byte array stands for a failed
 * conversion.
 */
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/FrameByFrameDecoding.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One compressed source. Its size is chosen in the test, where only rleOddFrame gets other
// dimensions than the rest.
struct DecodingCase {
    const char* name;
    E_TransferSyntax stored;
    Uint16 samples;
    Uint16 bitsAllocated;
    int frames;
};

// Compressed syntaxes only, because this route declines native pixel data.
const DecodingCase decodingCases[] = {
    {"jpegBaselineColour", EXS_JPEGProcess1, 3, 8, 3},
    {"jpegLosslessGrey", EXS_JPEGProcess14SV1, 1, 16, 3},
    {"jpegLsGrey", EXS_JPEGLSLossless, 1, 16, 3},
    {"jpegLsNearLosslessColour", EXS_JPEGLSLossy, 3, 8, 2},
    {"jpeg2000Grey", EXS_JPEG2000LosslessOnly, 1, 16, 3},
    {"jpeg2000Colour", EXS_JPEG2000, 3, 8, 2},
    {"rleGrey", EXS_RLELossless, 1, 16, 3},
    {"rleColour", EXS_RLELossless, 3, 8, 2},
    {"rleOddFrame", EXS_RLELossless, 1, 8, 3},
};

// Registers DCMTK's process-wide codecs around each test and gives it a directory of its own,
// deleted with the fixture.
class FrameByFrameDecodingTest : public testing::TestWithParam<DecodingCase> {
protected:
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }

    QTemporaryDir dir;
};

// Produces either side of the comparison: byFrame picks the route under test, otherwise the object
// is changed in memory and then written. The second way alters file, so the two calls need objects
// loaded separately.
QByteArray written(DcmFileFormat& file, const QString& target, bool byFrame)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (byFrame)
        return FrameByFrameDecoding::write(file, target, buffer) ? bytes : QByteArray();
    // A second buffer over the same bytes, held by a shared pointer as ObjectTranscoding::write()
    // takes it. The first one has written nothing on this branch, so the output starts at the
    // beginning.
    auto device = QSharedPointer<QBuffer>::create(&bytes);
    device->open(QIODevice::WriteOnly);
    const bool converted = ObjectTranscoding::changeRepresentation(file, target, QStringLiteral("test"))
        == ObjectTranscoding::Change::Converted;
    return converted && ObjectTranscoding::write(file, target, device) ? bytes : QByteArray();
}

}  // namespace

TEST_P(FrameByFrameDecodingTest, WritesTheFileTheWholeObjectsConversionWrites)
{
    const DecodingCase& test = GetParam();
    // An odd frame of 8 bits makes an odd Pixel Data, padded once at its end.
    PixelImages::Shape shape
        = PixelImages::sized(32, test.name == std::string("rleOddFrame") ? 33 : 40, test.bitsAllocated, test.samples);
    // 12 of 16 bits are used for the grey cases, so decoding also has to keep a stored depth below
    // the allocated one.
    shape.bitsStored = test.bitsAllocated == 16 ? 12 : 8;
    shape.frames = test.frames;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, test.stored).good());
    const QString path = dir.filePath(QStringLiteral("object.dcm"));
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), test.stored).good());
    // The native syntaxes, RLE and JPEG 2000 lossless.
    for (const char* uid : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.5",
                            "1.2.840.10008.1.2.4.90"}) {
        const QString target = QString::fromLatin1(uid);
        // Only the RLE and lossless JPEG 2000 cases meet their own syntax in this list; they run
        // four targets, the others five.
        if (DcmXfer(uid).getXfer() == test.stored)
            continue;
        const std::shared_ptr<DcmFileFormat> byFrame = ObjectTranscoding::load(path);
        const std::shared_ptr<DcmFileFormat> whole = ObjectTranscoding::load(path);
        ASSERT_TRUE(byFrame && whole);
        // Stops the case if the route declines, since write() is meant to be tried only where it
        // applies.
        ASSERT_TRUE(FrameByFrameDecoding::applies(*byFrame, target));
        const QByteArray frameByFrame = written(*byFrame, target, true);
        const QByteArray converted = written(*whole, target, false);
        // Without this, two failed conversions would compare equal as empty arrays.
        ASSERT_FALSE(converted.isEmpty()) << target.toStdString();
        EXPECT_EQ(frameByFrame.size(), converted.size()) << target.toStdString();
        EXPECT_TRUE(frameByFrame == converted) << target.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameByFrameDecodingTest, testing::ValuesIn(decodingCases),
                         [](const testing::TestParamInfo<DecodingCase>& info) { return info.param.name; });

TEST(FrameByFrameDecodingScopeTest, OnlyCompressedPixelDataEndingItsDataSetIntoSyntaxesWhoseFramesConvertAlone)
{
    DicomCodecs::registerCodecs();
    PixelImages::Shape shape;
    shape.rows = 32;
    shape.columns = 32;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    // Holds a copy of the data set, so converting dataset to RLE below leaves this object native.
    DcmFileFormat native(dataset.get());
    EXPECT_FALSE(FrameByFrameDecoding::applies(native, QStringLiteral("1.2.840.10008.1.2.1")));
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, EXS_RLELossless).good());
    DcmFileFormat rle(dataset.get());
    EXPECT_TRUE(FrameByFrameDecoding::applies(rle, QStringLiteral("1.2.840.10008.1.2.1")));
    EXPECT_TRUE(FrameByFrameDecoding::applies(rle, QStringLiteral("1.2.840.10008.1.2.2")));
    EXPECT_TRUE(FrameByFrameDecoding::applies(rle, QStringLiteral("1.2.840.10008.1.2.4.90")));
    // The object is already RLE, so this target would change nothing.
    EXPECT_FALSE(FrameByFrameDecoding::applies(rle, QStringLiteral("1.2.840.10008.1.2.5")));
    // JPEG-LS, lossless or near-lossless, is declined here, though FrameByFrameConversion accepts
    // an RLE object into the lossless one.
    EXPECT_FALSE(FrameByFrameDecoding::applies(rle, QStringLiteral("1.2.840.10008.1.2.4.80")));
    EXPECT_FALSE(FrameByFrameDecoding::applies(rle, QStringLiteral("1.2.840.10008.1.2.4.81")));
    // The tag sorts behind Pixel Data, which then is no longer the last element; the target
    // accepted above is now declined.
    rle.getDataset()->putAndInsertString(DcmTagKey(0xFFFC, 0xFFFC), "");
    EXPECT_FALSE(FrameByFrameDecoding::applies(rle, QStringLiteral("1.2.840.10008.1.2.1")));
    DicomCodecs::unregisterCodecs();
}
