/*
 * Each test writes an image made in memory to a temporary directory and loads it again through
 * ObjectTranscoding, so what is converted is an object read from disk. The loaded object then
 * takes two steps in order: changeRepresentation tells whether the dataset was converted or kept,
 * and encode turns it into the bytes of a file, or into nothing when that can't be done. The cases
 * cover compressed, video and native sources, a source already in the target, and a path with no
 * file.
 */
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/TransferSyntaxConversion.h"

#include "support/Encapsulated.h"
#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString explicitLittleEndian = QStringLiteral("1.2.840.10008.1.2.1");
const QString mpeg4 = QStringLiteral("1.2.840.10008.1.2.4.102");

class ObjectTranscodingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The codec registry is global to the process. saved() needs it to compress the image and
        // the tests need it to decompress, so it is filled before each test and emptied in
        // TearDown.
        DicomCodecs::registerCodecs();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }

    // An 8-bit image saved in the syntax; video syntaxes get one opaque fragment as pixel data.
    QString saved(E_TransferSyntax syntax) const
    {
        PixelImages::Shape shape;
        shape.bitsAllocated = 8;
        shape.bitsStored = 8;
        const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
        if (syntax == EXS_MPEG4HighProfileLevel4_1)
            Encapsulated::replace(*dataset, {Encapsulated::Bytes(64, 0x5A)}, syntax);
        else
            EXPECT_TRUE(TransferSyntaxConversion::convert(*dataset, syntax).good());
        const QString path = dir.filePath(QString::fromLatin1(DcmXfer(syntax).getXferID()));
        // DcmFileFormat copies the dataset it is given by default, so the unique_ptr stays the
        // owner of the original.
        DcmFileFormat file(dataset.get());
        // ASSERT_ macros return nothing and so can't be used in a function that returns a value.
        // After a failure here the path is still returned and the test goes on.
        EXPECT_TRUE(file.saveFile(QFile::encodeName(path).constData(), syntax).good());
        return path;
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(ObjectTranscodingTest, OnlyTheElevenTargetsAreConversionTargets)
{
    for (const char* uid : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.50",
                            "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.5"})
        EXPECT_TRUE(ObjectTranscoding::isConversionTarget(QLatin1String(uid))) << uid;
    // The UID must match exactly: the empty string and the wildcard are no targets, and the last
    // entry is refused with its trailing space, which is not trimmed.
    for (const char* uid : {"", "*", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.80 "})
        EXPECT_FALSE(ObjectTranscoding::isConversionTarget(QLatin1String(uid))) << uid;
}

TEST_F(ObjectTranscodingTest, ACompressedObjectIsDecodedAndWrittenInTheTarget)
{
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(saved(EXS_JPEGLSLossless));
    ASSERT_TRUE(file);
    EXPECT_EQ(ObjectTranscoding::changeRepresentation(*file, explicitLittleEndian, QStringLiteral("ls")),
              ObjectTranscoding::Change::Converted);
    const std::optional<QByteArray> bytes = ObjectTranscoding::encode(*file, explicitLittleEndian);
    ASSERT_TRUE(bytes);
    // A DICOM file starts with a preamble of 128 bytes, so the magic word lies at offsets 128 to
    // 131.
    EXPECT_EQ(bytes->mid(128, 4), QByteArray("DICM"));
    // The file meta header names the transfer syntax as plain text, so the UID can be searched for
    // in the raw bytes.
    EXPECT_TRUE(bytes->contains(explicitLittleEndian.toLatin1()));
}

// Video is passed on as stored: it is kept by the conversion but can't be written in another syntax.
TEST_F(ObjectTranscodingTest, VideoIsKeptAndCanOnlyBeWrittenInItsOwnSyntax)
{
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(saved(EXS_MPEG4HighProfileLevel4_1));
    ASSERT_TRUE(file);
    EXPECT_EQ(ObjectTranscoding::changeRepresentation(*file, explicitLittleEndian, QStringLiteral("video")),
              ObjectTranscoding::Change::Kept);
    EXPECT_FALSE(ObjectTranscoding::encode(*file, explicitLittleEndian));
    EXPECT_TRUE(ObjectTranscoding::encode(*file, mpeg4));
}

TEST_F(ObjectTranscodingTest, AnObjectInTheTargetIsKeptAndAMissingFileIsNotLoaded)
{
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(saved(EXS_RLELossless));
    ASSERT_TRUE(file);
    // Source and target are both RLE Lossless, so there is nothing to convert.
    EXPECT_EQ(ObjectTranscoding::changeRepresentation(*file, QStringLiteral("1.2.840.10008.1.2.5"), QString()),
              ObjectTranscoding::Change::Kept);
    EXPECT_FALSE(ObjectTranscoding::load(dir.filePath(QStringLiteral("missing"))));
}

// Native into native decodes nothing and is granted nothing: its stored bytes, read from the file
// and reordered, are converted all the same.
TEST_F(ObjectTranscodingTest, ANativeObjectIsReorderedIntoAnotherNativeSyntax)
{
    // With 16 bits a sample, the change to big endian has bytes to swap: 128 x 128 samples of 2
    // bytes are 32 KiB of pixel data.
    PixelImages::Shape shape = PixelImages::sized(128, 128, 16, 1);
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    const QString path = dir.filePath(QStringLiteral("native.dcm"));
    ASSERT_TRUE(
        DcmFileFormat(dataset.get()).saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(
        ObjectTranscoding::changeRepresentation(*file, QStringLiteral("1.2.840.10008.1.2.2"), QStringLiteral("be")),
        ObjectTranscoding::Change::Converted);
    EXPECT_TRUE(ObjectTranscoding::encode(*file, QStringLiteral("1.2.840.10008.1.2.2")));
}
