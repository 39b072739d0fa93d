/*
 * Checks that converting a DICOM object one frame at a time gives the same file, byte for byte, as
 * converting the whole object in memory. Objects are built, put into a stored syntax, saved to a
 * temporary directory and loaded again for each route, because a conversion may change the object
 * it works on. An empty byte array stands for a failed conversion throughout, so the comparisons
 * need separate checks that something was written. Further tests pin down which objects and
 * targets the frame by frame route accepts and that it keeps to the memory granted for it. DCMTK's
 * codecs have to be registered before an object is compressed or decoded.
 */
#include "core/AllocationBudget.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/FrameByFrameConversion.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/ConversionLayouts.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One source object: the syntax it is saved in and the shape of its pixels. Columns are not part
// of it, since saved() fixes them at 32, and the bits stored follow from bitsAllocated.
struct ConversionCase {
    const char* name;
    E_TransferSyntax stored;
    Uint16 samples;
    Uint16 bitsAllocated;
    int frames;
    Uint16 rows;  // odd with one sample of 8 bits: an odd Pixel Data, padded once at its end
};

// Compressed sources of every codec and native ones of every native syntax (and deflated), grey and
// colour, 8 and 16 bits.
const ConversionCase conversionCases[] = {
    {"jpegBaselineColour", EXS_JPEGProcess1, 3, 8, 3, 40},
    {"jpegLosslessGrey", EXS_JPEGProcess14SV1, 1, 16, 3, 40},
    {"jpegLsGrey", EXS_JPEGLSLossless, 1, 16, 3, 40},
    {"jpegLsNearLosslessColour", EXS_JPEGLSLossy, 3, 8, 2, 40},
    {"jpeg2000Grey", EXS_JPEG2000LosslessOnly, 1, 16, 3, 40},
    {"jpeg2000Colour", EXS_JPEG2000, 3, 8, 2, 40},
    {"rleGrey", EXS_RLELossless, 1, 16, 3, 40},
    {"rleColour", EXS_RLELossless, 3, 8, 2, 40},
    {"rleOddFrame", EXS_RLELossless, 1, 8, 3, 33},
    {"explicitGrey", EXS_LittleEndianExplicit, 1, 16, 3, 40},
    {"explicitColour16", EXS_LittleEndianExplicit, 3, 16, 2, 40},
    {"implicitOddFrame", EXS_LittleEndianImplicit, 1, 8, 3, 33},
    {"implicitGrey", EXS_LittleEndianImplicit, 1, 16, 2, 40},
    {"deflatedColour", EXS_DeflatedLittleEndianExplicit, 3, 8, 2, 40},
    {"bigEndianColour", EXS_BigEndianExplicit, 3, 8, 2, 40},
    {"bigEndianGrey", EXS_BigEndianExplicit, 1, 16, 2, 40},
};

// Every syntax an object is converted to.
const char* const targets[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.1.99",
    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.5",
};

using ConversionLayouts::withJpegLsPaddingCleared;

// Writes the conversion into memory. The buffer fills bytes directly, so a failed write may leave
// part of a file there; it is dropped and an empty array returned instead.
QByteArray frameByFrame(DcmFileFormat& file, const QString& target)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return FrameByFrameConversion::write(file, target, buffer) ? bytes : QByteArray();
}

// The reference the other routes are measured against: the object is changed to the target in
// memory first and written only if that reports Converted. It alters the file it is given, so
// callers pass a freshly loaded one that they don't use again for another route.
QByteArray convertedWhole(DcmFileFormat& file, const QString& target)
{
    QByteArray bytes;
    auto device = QSharedPointer<QBuffer>::create(&bytes);
    device->open(QIODevice::WriteOnly);
    const bool converted = ObjectTranscoding::changeRepresentation(file, target, QStringLiteral("test"))
        == ObjectTranscoding::Change::Converted;
    return converted && ObjectTranscoding::write(file, target, device) ? bytes : QByteArray();
}

// Shared by the parameterized fixtures here. DCMTK keeps its codecs in one registry for the whole
// process, so each test registers them before its body and takes them out afterwards, leaving
// nothing behind for the next test.
template <typename Case>
class WithCodecs : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }
};

class FrameByFrameConversionTest : public WithCodecs<ConversionCase> {
protected:
    // The case's object saved in its syntax, with a Derivation Description and a lossy ratio of
    // an earlier compression for the encoders to write theirs after.
    QString saved()
    {
        const ConversionCase& test = GetParam();
        PixelImages::Shape shape = PixelImages::sized(test.rows, 32, test.bitsAllocated, test.samples);
        // 16-bit samples hold 12 bits, as 8-bit ones hold 8, so the encoders also meet samples
        // whose stored depth is smaller than their allocated one.
        shape.bitsStored = test.bitsAllocated == 16 ? 12 : 8;
        shape.frames = test.frames;
        std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
        dataset->putAndInsertString(DCM_DerivationDescription, "earlier compression");
        dataset->putAndInsertString(DCM_LossyImageCompressionRatio, "3.5");
        // An empty path tells the test that the source could not be made, which it asserts on
        // before loading anything.
        if (TransferSyntaxConversion::convert(*dataset, test.stored).bad())
            return {};
        const QString path = dir.filePath(QStringLiteral("object.dcm"));
        // DcmFileFormat copies the data set it is given, so the unique_ptr keeps owning its own
        // one and both are released here.
        return DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), test.stored).good() ? path : QString();
    }

    // Removed with its contents when the fixture is destroyed. GoogleTest makes a new fixture for
    // each case, so the fixed name object.dcm can't collide between cases.
    QTemporaryDir dir;
};

}  // namespace

// Runs one stored object through the eleven targets except its own syntax, so ten conversions are
// looked at for each case. Both routes start from the same saved file, and the first assertion on
// applies() also fixes which of the ten the frame by frame route has to take.
TEST_P(FrameByFrameConversionTest, WritesTheFileTheWholeObjectsConversionWrites)
{
    const ConversionCase& test = GetParam();
    const QString path = saved();
    ASSERT_FALSE(path.isEmpty());
    for (const char* uid : targets) {
        const QString target = QString::fromLatin1(uid);
        if (DcmXfer(uid).getXfer() == test.stored)
            continue;
        // Two separate loads, because convertedWhole() changes its object in memory; sharing one
        // would let the first conversion decide what the second one starts from.
        const std::shared_ptr<DcmFileFormat> byFrame = ObjectTranscoding::load(path);
        const std::shared_ptr<DcmFileFormat> whole = ObjectTranscoding::load(path);
        ASSERT_TRUE(byFrame && whole);
        const E_TransferSyntax syntax = DcmXfer(uid).getXfer();
        // Lossy JPEG maps a grey image's values by the range of all its frames.
        const bool alone = !(syntax == EXS_JPEGProcess1 && test.samples == 1);
        // Asserted in both directions. For jpegLosslessGrey into 1.2.840.10008.1.2.4.50, alone is
        // false and the route must decline; for jpegLsNearLosslessColour with its 3 samples, alone
        // is true and it must accept. A wrongly accepted target would otherwise go unnoticed, as
        // the loop then moves on.
        ASSERT_EQ(FrameByFrameConversion::applies(*byFrame, target), alone) << uid;
        if (!alone)
            continue;
        const QByteArray frameByFrameBytes = withJpegLsPaddingCleared(frameByFrame(*byFrame, target), syntax);
        const QByteArray converted = withJpegLsPaddingCleared(convertedWhole(*whole, target), syntax);
        // Two failed conversions would both be empty and compare equal, so the reference has to
        // hold something before the comparison means anything.
        ASSERT_FALSE(converted.isEmpty()) << uid;
        EXPECT_EQ(frameByFrameBytes.size(), converted.size()) << uid;
        // Compared inside EXPECT_TRUE so that a mismatch reports the target's UID and not the
        // contents of both files; the sizes above give the first hint of where they differ.
        EXPECT_TRUE(frameByFrameBytes == converted) << uid;
    }
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Sources, FrameByFrameConversionTest, testing::ValuesIn(conversionCases),
                         [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

namespace {

// Writes the object without changing its representation first, unlike convertedWhole(). It serves
// the paths where the object at hand can already be written in the target.
QByteArray written(DcmFileFormat& file, const QString& target)
{
    QByteArray bytes;
    auto device = QSharedPointer<QBuffer>::create(&bytes);
    device->open(QIODevice::WriteOnly);
    return ObjectTranscoding::write(file, target, device) ? bytes : QByteArray();
}

// What a retrieval sends: the path every route takes, made whole where frame by frame fails.
QByteArray retrieved(const QString& path, const QString& target)
{
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(path);
    // Stays Failed on the Whole path, which tries nothing before the end of the switch, so that
    // path falls through to the whole conversion like a failed attempt does.
    ObjectTranscoding::Change change = ObjectTranscoding::Change::Failed;
    switch (ObjectTranscoding::pathOf(*file, target)) {
    case ObjectTranscoding::Path::AsStored:
        return written(*file, target);
    case ObjectTranscoding::Path::Streamed: {
        const ObjectTranscoding::Streamed streamed = ObjectTranscoding::streamFrameByFrame(*file, target, "test");
        // streamed.file is used only after Converted. Otherwise the outcome is carried out of the
        // switch, where it decides between sending nothing and converting the whole object.
        if (streamed.change == ObjectTranscoding::Change::Converted)
            return written(*streamed.file, target);
        change = streamed.change;
        break;
    }
    case ObjectTranscoding::Path::FrameByFrame: {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        change = ObjectTranscoding::writeFrameByFrame(*file, target, QStringLiteral("test"), buffer);
        // bytes is local to this case, so what a failed attempt has written is thrown away and
        // can't end up in front of the whole conversion's output.
        if (change == ObjectTranscoding::Change::Converted)
            return bytes;
        break;
    }
    case ObjectTranscoding::Path::Whole:
        break;
    }
    // Unfit and NoRoom are final: the result is empty and no whole conversion is tried. Another
    // failure goes on to the line below.
    if (change == ObjectTranscoding::Change::Unfit || change == ObjectTranscoding::Change::NoRoom)
        return {};
    // Loaded again, so that nothing an attempt above did to file reaches the whole conversion.
    return convertedWhole(*ObjectTranscoding::load(path), target);
}

class RetrievalConversionTest : public WithCodecs<ConversionLayouts::Layout> { };

}  // namespace

// Whichever path the decision takes (as stored, streamed, frame by frame into a file, whole), the
// bytes are those of the whole conversion, or nothing where that fails too.
TEST_P(RetrievalConversionTest, SendsTheBytesOfTheWholeConversion)
{
    const ConversionLayouts::Layout& layout = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("object.dcm"));
    ASSERT_TRUE(ConversionLayouts::save(layout, path));
    for (const char* uid : targets) {
        const QString target = QString::fromLatin1(uid);
        const E_TransferSyntax syntax = DcmXfer(uid).getXfer();
        if (syntax == layout.stored)
            continue;
        const QByteArray sent = withJpegLsPaddingCleared(retrieved(path, target), syntax);
        const QByteArray whole
            = withJpegLsPaddingCleared(convertedWhole(*ObjectTranscoding::load(path), target), syntax);
        // Both may be empty here: a layout that the whole conversion can't turn into the target
        // passes as long as the retrieval sends nothing either.
        EXPECT_EQ(sent.size(), whole.size()) << uid;
        EXPECT_TRUE(sent == whole) << uid;
        // Also where the decision sends it as stored, frame by frame gives the same bytes, or
        // fails (and the route converts it whole).
        const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(path);
        // An empty array means either that the route does not apply or that it failed. Both are
        // allowed, so the bytes are compared only when there are some.
        const QByteArray byFrame = FrameByFrameConversion::applies(*file, target)
            ? withJpegLsPaddingCleared(frameByFrame(*file, target), syntax)
            : QByteArray();
        if (!byFrame.isEmpty()) {
            EXPECT_TRUE(byFrame == whole) << uid;
        }
        // Keeps the equality above from passing on two empty results: into these two native
        // syntaxes the whole conversion has to succeed for each layout.
        if (syntax == EXS_LittleEndianExplicit || syntax == EXS_BigEndianExplicit) {
            EXPECT_FALSE(whole.isEmpty()) << uid;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RetrievalConversionTest,
                         testing::ValuesIn(ConversionLayouts::layouts,
                                           ConversionLayouts::layouts + ConversionLayouts::layoutCount),
                         [](const testing::TestParamInfo<ConversionLayouts::Layout>& info) { return info.param.name; });

// Asks applies() about one native and one RLE object, then adds elements to the RLE one to see
// which of them make it decline. The additions build on each other, so the order of the steps
// matters.
TEST(FrameByFrameConversionScopeTest, StoredFramesEndingTheirDataSetIntoSyntaxesWhoseFramesConvertAlone)
{
    // This is a plain TEST without the fixture, so the codecs are registered and taken out by
    // hand; the conversion to RLE below needs its encoder.
    DicomCodecs::registerCodecs();
    PixelImages::Shape shape;
    shape.rows = 32;
    shape.columns = 32;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    // The constructor copies the data set, so native stays uncompressed when dataset itself is
    // converted to RLE further down.
    DcmFileFormat native(dataset.get());
    EXPECT_TRUE(FrameByFrameConversion::applies(native, QStringLiteral("1.2.840.10008.1.2")));
    EXPECT_TRUE(FrameByFrameConversion::applies(native, QStringLiteral("1.2.840.10008.1.2.4.81")));
    EXPECT_FALSE(FrameByFrameConversion::applies(native, QStringLiteral("1.2.840.10008.1.2.1")));
    EXPECT_FALSE(FrameByFrameConversion::applies(native, QStringLiteral("1.2.840.10008.1.2.4.50")));
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, EXS_RLELossless).good());
    DcmFileFormat rle(dataset.get());
    EXPECT_TRUE(FrameByFrameConversion::applies(rle, QStringLiteral("1.2.840.10008.1.2.1.99")));
    EXPECT_TRUE(FrameByFrameConversion::applies(rle, QStringLiteral("1.2.840.10008.1.2.4.80")));
    // RLE is the syntax the object already has, so there is nothing to convert.
    EXPECT_FALSE(FrameByFrameConversion::applies(rle, QStringLiteral("1.2.840.10008.1.2.5")));
    // An overlay in the pixel data's unused bits is taken out of every frame at once by an encoder.
    rle.getDataset()->putAndInsertUint16(DcmTagKey(0x6000, 0x0010), 32);
    EXPECT_FALSE(FrameByFrameConversion::applies(rle, QStringLiteral("1.2.840.10008.1.2.4.90")));
    // With the overlay present, only the target with an encoder is declined; into a native syntax
    // the same object is still accepted.
    EXPECT_TRUE(FrameByFrameConversion::applies(rle, QStringLiteral("1.2.840.10008.1.2.1")));
    // Elements are kept in ascending order of their tags, so FFFC,FFFC lands behind Pixel Data
    // (7FE0,0010), which then no longer ends the data set.
    rle.getDataset()->putAndInsertString(DcmTagKey(0xFFFC, 0xFFFC), "");
    EXPECT_FALSE(FrameByFrameConversion::applies(rle, QStringLiteral("1.2.840.10008.1.2.1")));
    DicomCodecs::unregisterCodecs();
}

namespace {

// One conversion to run under a grant. The shape is the same for all cases and is set in the test,
// so only the syntaxes vary.
struct GrantCase {
    const char* name;
    E_TransferSyntax stored;
    const char* target;
};

// Objects larger than one frame's grant, compressed and native, into a native syntax, a deflated
// one and a compressed one whose encoder writes the ratio of all frames. (Native into native is
// granted nothing: it decodes nothing.)
const GrantCase grantCases[] = {
    {"jpegLsIntoBigEndian", EXS_JPEGLSLossless, "1.2.840.10008.1.2.2"},
    {"nativeIntoJpegLsNearLossless", EXS_LittleEndianExplicit, "1.2.840.10008.1.2.4.81"},
    {"rleIntoDeflated", EXS_RLELossless, "1.2.840.10008.1.2.1.99"},
};

class FrameByFrameGrantTest : public WithCodecs<GrantCase> { };

}  // namespace

// The conversion runs within the grant of one frame (every allocation counted), which is less than
// the object's decoded pixels.
TEST_P(FrameByFrameGrantTest, ConvertsWithinOneFramesGrant)
{
    // Where allocations are not counted, going past the grant would not show, and passing would
    // prove nothing.
    if (!AllocationBudget::enforced())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    // One frame is 1024 x 1024 x 1 byte = 1,048,576 bytes, so the 48 frames decode to 50,331,648
    // bytes. The many frames are what sets one frame's grant clearly apart from the whole object.
    PixelImages::Shape shape = PixelImages::sized(1024, 1024, 8, 1);
    shape.frames = 48;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, GetParam().stored).good());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("object.dcm"));
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), GetParam().stored).good());
    // Frees the source pixels, so that they are not held next to the loaded object while the
    // conversion runs.
    dataset.reset();
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(path);
    ASSERT_TRUE(file);
    const QString target = QString::fromLatin1(GetParam().target);
    ASSERT_TRUE(ObjectTranscoding::convertsFrameByFrame(*file, target));
    {
        // The inner block destroys this grant before writeFrameByFrame() is called, so it is not
        // held on top of what the conversion needs.
        const PixelAdmission::Admitted grant = PixelAdmission::frameByFrame(*file, target, QStringLiteral("grant"));
        ASSERT_TRUE(grant);
        // Were the grant as large as the decoded object, a conversion that decodes all frames at
        // once could pass as well.
        ASSERT_LT(grant.lease->bytes(), PixelAdmission::decodedObjectBytes(*file));
    }
    QTemporaryFile converted(dir.filePath(QStringLiteral("converted-XXXXXX")));
    ASSERT_TRUE(converted.open());
    EXPECT_EQ(ObjectTranscoding::writeFrameByFrame(*file, target, QStringLiteral("grant"), converted),
              ObjectTranscoding::Change::Converted);
    // Flushes what Qt still buffers before DCMTK opens the file by its name. Closing does not
    // delete it; that happens when converted is destroyed.
    converted.close();
    DcmFileFormat readBack;
    ASSERT_TRUE(readBack.loadFile(converted.fileName().toUtf8().constData()).good());
    // The original transfer syntax is the one the data set was read in, so this checks what the
    // file really holds.
    EXPECT_EQ(readBack.getDataset()->getOriginalXfer(), DcmXfer(GetParam().target).getXfer());
}

INSTANTIATE_TEST_SUITE_P(Conversions, FrameByFrameGrantTest, testing::ValuesIn(grantCases),
                         [](const testing::TestParamInfo<GrantCase>& info) { return info.param.name; });

// A native frame at the bound of a decoded frame (16,384 x 16,384 x 8 bits) is admitted into each
// compressed syntax it was converted into before grants were predicted: its grant (the frame read
// and copied, encoded and the encoder's memory) fits the process's pixel memory.
TEST(FrameByFrameBoundTest, ANativeFrameAtTheBoundIsAdmittedIntoJpegLsAndRle)
{
    // Starts from a single pixel and replaces rows, columns and pixel data afterwards, so no test
    // image of the full size has to be generated.
    PixelImages::Shape shape = PixelImages::sized(1, 1, 8, 1);
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertUint16(DCM_Rows, 16384);
    dataset->putAndInsertUint16(DCM_Columns, 16384);
    // 16,384 x 16,384 = 268,435,456 bytes, or 256 MiB, which still fits the 32-bit length that
    // DCMTK takes below.
    std::vector<Uint8> blank(16384ull * 16384);
    ASSERT_TRUE(dataset->putAndInsertUint8Array(DCM_PixelData, blank.data(), unsigned(blank.size())).good());
    // DCMTK has copied the values into the element. Assigning an empty vector gives the 256 MiB
    // back, where clear() would keep the capacity.
    blank = std::vector<Uint8>();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bound.dcm"));
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    dataset.reset();
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(path);
    ASSERT_TRUE(file);
    for (const char* target :
         {UID_JPEGLSLosslessTransferSyntax, UID_JPEGLSLossyTransferSyntax, UID_RLELosslessTransferSyntax}) {
        // Declared inside the loop, so each grant is gone before the next target asks for its own;
        // the three are never held together.
        const PixelAdmission::Admitted grant
            = PixelAdmission::frameByFrame(*file, QString::fromLatin1(target), QStringLiteral("bound"));
        ASSERT_TRUE(grant) << target;
        EXPECT_LE(grant.lease->bytes(), PixelMemory::defaultTotalBytes) << target;
    }
}
