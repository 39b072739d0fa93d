/*
 * Checks that JPEG 2000 pixel data in a DICOM dataset decodes to exactly the bytes it was made
 * from, and that pixel data which contradicts its dataset is refused. The usual path is that
 * encode() turns a generated native image into codestreams and keeps the native bytes, wrapped()
 * puts fragments into a new dataset, and expectDecodesTo() converts that back and compares. The
 * refusal tests alter the attributes or the fragments on the way and expect a bad condition. An
 * error shared by our encoder and decoder could cancel out, so the last tests exchange files with
 * OpenJPEG's command-line tools, which must be installed.
 */
#include "dicom/codec/DicomCodecs.h"
#include "support/Encapsulated.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmjpls/djlsutil.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

using Encapsulated::Bytes;
using PixelImages::Shape;

namespace {

// The fields not set here keep Shape's defaults. A frame has 64 x 80 = 5120 samples, so 10240
// bytes at 16 bits allocated and 5120 at 8.
Shape grey(Uint16 allocated, Uint16 stored, int frames = 1)
{
    Shape shape;
    shape.bitsAllocated = allocated;
    shape.bitsStored = stored;
    shape.frames = frames;
    // Large enough for OpenJPEG's tools, which code six resolution levels.
    shape.rows = 64;
    // Unequal to the rows, so that swapped dimensions cannot go unnoticed. The mismatch cases
    // below rely on these sizes with their 79 columns and 65 rows.
    shape.columns = 80;
    return shape;
}

class Jpeg2000DecoderTest : public testing::Test {
protected:
    // DCMTK looks codecs up in a list shared by the whole process. Without this, neither the
    // encoding in encode() nor the decoding under test would find one.
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }

    // A native image, its samples, and one codestream per frame made by our encoder.
    struct Encoded {
        std::unique_ptr<DcmDataset> dataset;
        std::vector<Uint8> original;
        std::vector<Bytes> codestreams;
    };

    static Encoded encode(const Shape& shape)
    {
        Encoded encoded{PixelImages::make(shape), {}, {}};
        // Must come before the conversion below, while the pixel data is still native.
        encoded.original = PixelImages::nativeBytes(*encoded.dataset);
        encoded.dataset->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr);
        encoded.codestreams = Encapsulated::fragments(*encoded.dataset, EXS_JPEG2000LosslessOnly);
        return encoded;
    }

    // A fresh native dataset of this image shape, its pixel data replaced by the given fragments.
    static std::unique_ptr<DcmDataset> wrapped(const Shape& shape, const std::vector<Bytes>& fragments,
                                               const Bytes& offsetTable = {})
    {
        // The encoded dataset is not reused, because DCMTK can keep the native representation
        // beside the compressed one and would then return it without decoding anything.
        std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
        Encapsulated::replace(*dataset, fragments, EXS_JPEG2000LosslessOnly, offsetTable);
        return dataset;
    }

    // A failed ASSERT here leaves only this helper, not the calling test, but still marks the test
    // as failed.
    static void expectDecodesTo(DcmDataset& dataset, const std::vector<Uint8>& expected)
    {
        ASSERT_TRUE(dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        EXPECT_EQ(PixelImages::nativeBytes(dataset), expected);
    }

    QTemporaryDir m_dir;
};

// Builds a Basic Offset Table: for each frame, the distance from the first fragment's item to the
// frame's own first item. If frame 0 has fragments of 101 and 50 bytes, they take 102 + 8 and 50 +
// 8 bytes, so the entries are 0 and 168, the second written as A8 00 00 00.
Bytes offsetTableFor(const std::vector<std::vector<Bytes>>& framesOfFragments)
{
    Bytes table;
    Uint32 offset = 0;
    for (const auto& fragments : framesOfFragments) {
        // Entries are 32-bit numbers with the least significant byte first.
        for (int shift = 0; shift < 32; shift += 8)
            table.push_back(Uint8(offset >> shift));
        // A fragment takes an 8-byte item header (tag and length) plus its data, padded to an even
        // length.
        for (const Bytes& fragment : fragments)
            offset += Uint32(fragment.size() + (fragment.size() & 1) + 8);
    }
    return table;
}

}  // namespace

TEST_F(Jpeg2000DecoderTest, ACodestreamInThreeFragmentsIsJoined)
{
    const Shape shape = grey(16, 16);
    const Encoded encoded = encode(shape);
    ASSERT_EQ(encoded.codestreams.size(), 1u);
    // With a single frame, all three fragments must belong to it, so no offset table is given.
    const std::unique_ptr<DcmDataset> dataset = wrapped(shape, Encapsulated::split(encoded.codestreams[0], 3));
    expectDecodesTo(*dataset, encoded.original);
}

TEST_F(Jpeg2000DecoderTest, OneFragmentPerFrameNeedsNoOffsetTable)
{
    const Shape shape = grey(16, 12, 4);
    const Encoded encoded = encode(shape);
    ASSERT_EQ(encoded.codestreams.size(), 4u);
    const std::unique_ptr<DcmDataset> dataset = wrapped(shape, encoded.codestreams);
    expectDecodesTo(*dataset, encoded.original);
}

// Two fragments per frame: the frames are told apart by the offset table, or without one by the
// start-of-codestream marker that begins each frame.
TEST_F(Jpeg2000DecoderTest, FramesOfSeveralFragmentsAreFoundByOffsetTableOrMarker)
{
    const Shape shape = grey(16, 16, 3);
    const Encoded encoded = encode(shape);
    // The nested list keeps the frame boundaries that offsetTableFor() needs; the flat list is the
    // order in which the fragments are stored.
    std::vector<std::vector<Bytes>> framesOfFragments;
    std::vector<Bytes> allFragments;
    for (const Bytes& codestream : encoded.codestreams) {
        framesOfFragments.push_back(Encapsulated::split(codestream, 2));
        allFragments.insert(allFragments.end(), framesOfFragments.back().begin(), framesOfFragments.back().end());
    }
    for (const Bytes& table : {offsetTableFor(framesOfFragments), Bytes{}}) {
        SCOPED_TRACE(table.empty() ? "by marker" : "by offset table");
        const std::unique_ptr<DcmDataset> dataset = wrapped(shape, allFragments, table);
        expectDecodesTo(*dataset, encoded.original);
        if (table.empty())
            continue;
        // A single frame as DCMTK fetches it, finding the frame's first fragment by the table.
        const std::unique_ptr<DcmDataset> again = wrapped(shape, allFragments, table);
        // A new dataset is needed because expectDecodesTo() has already converted the other one to
        // native.
        DcmElement* element = nullptr;
        again->findAndGetElement(DCM_PixelData, element);
        const size_t frameSize = encoded.original.size() / 3;
        std::vector<Uint8> frame(frameSize);
        // Zero tells DCMTK that the start is unknown, so it has to find the fragment from the
        // frame number.
        Uint32 startFragment = 0;
        OFString colorModel;
        ASSERT_TRUE(
            static_cast<DcmPixelData*>(element)
                ->getUncompressedFrame(again.get(), 2, startFragment, frame.data(), Uint32(frameSize), colorModel)
                .good());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), encoded.original.begin() + long(2 * frameSize)));
        // Item 0 is the offset table and the frames use items 1-2, 3-4 and 5-6. After frame 2
        // DCMTK reports where the next frame would start, which is 7.
        EXPECT_EQ(startFragment, 7u);
    }
}

TEST_F(Jpeg2000DecoderTest, NumberOfFramesIsCutToTheFragmentsThereAre)
{
    const Shape shape = grey(8, 8, 3);
    const Encoded encoded = encode(shape);
    const std::unique_ptr<DcmDataset> dataset = wrapped(shape, encoded.codestreams);
    // Three fragments remain while the attribute claims ten frames. Decoding must still succeed,
    // yield three frames and correct the attribute.
    dataset->putAndInsertString(DCM_NumberOfFrames, "10");
    expectDecodesTo(*dataset, encoded.original);
    EXPECT_EQ(PixelImages::text(*dataset, DCM_NumberOfFrames), "3");
}

// A codestream that does not fit the buffer the dataset's attributes size must be refused before
// a single sample is written (under AddressSanitizer a write past the buffer would fail here).
TEST_F(Jpeg2000DecoderTest, ACodestreamThatDisagreesWithTheAttributesIsRefused)
{
    // The edit runs after the codestream has been wrapped, so it changes only what the dataset
    // claims and leaves the codestream alone.
    struct Case {
        const char* name;
        Shape coded;  // what the codestream holds; the object says grey(16, 16) before the edit
        std::function<void(DcmDataset&)> edit;
    };
    Shape colour = grey(8, 8);
    colour.samples = 3;
    colour.photometric = "RGB";
    const auto unchanged = [](DcmDataset&) {};
    // Both directions are covered. With 8 bits said the frame buffer has 5120 bytes for 10240
    // bytes of samples, while with 65 rows it has 10400 and would be large enough, yet the
    // codestream must still be refused.
    const Case cases[] = {
        {"16-bit codestream, 8 bits said", grey(16, 16),
         [](DcmDataset& d) {
             d.putAndInsertUint16(DCM_BitsAllocated, 8);
             d.putAndInsertUint16(DCM_BitsStored, 8);
             // Changed along with the other two so that the attributes agree among themselves and
             // only the codestream contradicts them.
             d.putAndInsertUint16(DCM_HighBit, 7);
         }},
        {"three components, one sample said", colour, unchanged},
        {"one component, three samples said", grey(16, 16),
         [](DcmDataset& d) {
             d.putAndInsertUint16(DCM_SamplesPerPixel, 3);
             d.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
             d.putAndInsertUint16(DCM_PlanarConfiguration, 0);
         }},
        {"one column fewer", grey(16, 16), [](DcmDataset& d) { d.putAndInsertUint16(DCM_Columns, 79); }},
        {"one row more", grey(16, 16), [](DcmDataset& d) { d.putAndInsertUint16(DCM_Rows, 65); }},
    };
    const Shape shape = grey(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded encoded = encode(c.coded);
        const std::unique_ptr<DcmDataset> dataset = wrapped(shape, encoded.codestreams);
        c.edit(*dataset);
        EXPECT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad());

        // The same mismatch again through the single-frame call, on a dataset that no conversion
        // has touched.
        const std::unique_ptr<DcmDataset> single = wrapped(shape, encoded.codestreams);
        c.edit(*single);
        DcmElement* element = nullptr;
        single->findAndGetElement(DCM_PixelData, element);
        Uint32 frameSize = 0;
        // The size comes from the edited attributes, so the buffer is exactly as large as the
        // dataset claims, not as the codestream needs.
        ASSERT_TRUE(static_cast<DcmPixelData*>(element)->getUncompressedFrameSize(single.get(), frameSize).good());
        std::vector<Uint8> frame(frameSize);
        Uint32 startFragment = 0;
        OFString colorModel;
        const OFCondition result = static_cast<DcmPixelData*>(element)->getUncompressedFrame(
            single.get(), 0, startFragment, frame.data(), frameSize, colorModel);
        // The frame call must give this exact condition, which dcmjpls defines; for the whole
        // conversion above any failure is enough.
        EXPECT_EQ(result, EC_JLSImageDataMismatch) << result.text();
    }
}

TEST_F(Jpeg2000DecoderTest, GarbageInsteadOfACodestreamIsCorruptData)
{
    const Shape shape = grey(8, 8);
    // A run of 0x5A bytes contains no 0xFF and therefore no marker at all.
    const std::unique_ptr<DcmDataset> dataset = wrapped(shape, {Bytes(64, 0x5A)});
    EXPECT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad());
}

namespace {

// A binary PGM (big-endian samples above 8 bits), as OpenJPEG's tools read and write it.
QByteArray pgm(const Shape& shape, const std::vector<Uint8>& littleEndian)
{
    const int maxValue = (1 << shape.bitsStored) - 1;
    // PGM gives the width before the height, so a 12-bit image starts with "P5", "80 64" and
    // "4095".
    QByteArray data = QStringLiteral("P5\n%1 %2\n%3\n").arg(shape.columns).arg(shape.rows).arg(maxValue).toLatin1();
    if (shape.bitsAllocated == 8)
        return data.append(reinterpret_cast<const char*>(littleEndian.data()), int(littleEndian.size()));
    // Swaps each pair of bytes: the sample 0x0ABC lies in memory as BC 0A and is written as 0A BC.
    for (size_t i = 0; i + 1 < littleEndian.size(); i += 2)
        data.append(char(littleEndian[i + 1])).append(char(littleEndian[i]));
    return data;
}

// The samples of a binary PGM: what follows the fourth header token (comments aside) and one
// whitespace byte.
QByteArray pgmSamples(const QByteArray& file)
{
    int position = 0;
    for (int token = 0; token < 4; ++token) {
        while (position < file.size() && std::isspace(static_cast<unsigned char>(file[position])))
            ++position;
        // A comment runs to the end of its line and is no token, so the count is taken back. The
        // newline itself is skipped as whitespace in the next round.
        if (position < file.size() && file[position] == '#') {
            position = file.indexOf('\n', position);
            --token;
            continue;
        }
        while (position < file.size() && !std::isspace(static_cast<unsigned char>(file[position])))
            ++position;
    }
    // Exactly one byte is skipped, since a sample may itself have the value of a whitespace
    // character.
    return file.mid(position + 1);
}

// False also when the program cannot be started or takes longer than a minute, so a missing tool
// fails the test instead of skipping it.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Gives an empty array when the file cannot be opened, which then shows up as a failed comparison
// in the caller.
QByteArray jpeg2000DecoderTestReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST_F(Jpeg2000DecoderTest, OpenJpegToolsReadOurCodestreamsAndWeReadTheirs)
{
    for (const Shape& shape : {grey(16, 16), grey(16, 12), grey(8, 8)}) {
        SCOPED_TRACE(shape.bitsStored);
        const Encoded encoded = encode(shape);
        // Serves twice: as the result expected from the tool's decoder and as the input for its
        // encoder.
        const QByteArray expectedPgm = pgm(shape, encoded.original);

        // The tools choose the format by the extension, and j2k means a bare codestream without
        // the JP2 file wrapper, which is the form DICOM fragments hold.
        const QString ours = m_dir.filePath("ours.j2k");
        const QString decodedByTool = m_dir.filePath("ours.pgm");
        ASSERT_TRUE(writeFile(ours,
                              QByteArray(reinterpret_cast<const char*>(encoded.codestreams[0].data()),
                                         int(encoded.codestreams[0].size()))));
        // Must stop the test on failure, because the file names repeat in each round and an older
        // result could be read instead.
        ASSERT_TRUE(run(QStringLiteral("opj_decompress"), {"-quiet", "-i", ours, "-o", decodedByTool}));
        const QByteArray toolPixels = jpeg2000DecoderTestReadFile(decodedByTool);
        // Only the samples are compared, as the tool may write its header differently, for
        // instance with a comment.
        EXPECT_EQ(pgmSamples(toolPixels), pgmSamples(expectedPgm));

        const QString source = m_dir.filePath("theirs.pgm");
        const QString theirs = m_dir.filePath("theirs.j2k");
        ASSERT_TRUE(writeFile(source, expectedPgm));
        // Without a rate or quality option the tool codes losslessly, which the exact comparison
        // below depends on.
        ASSERT_TRUE(run(QStringLiteral("opj_compress"), {"-i", source, "-o", theirs}));
        const QByteArray codestream = jpeg2000DecoderTestReadFile(theirs);
        const std::unique_ptr<DcmDataset> dataset = wrapped(shape, {Bytes(codestream.begin(), codestream.end())});
        expectDecodesTo(*dataset, encoded.original);
    }
}

// OpenJPEG's tool codes a 12-bit PGM with 12-bit precision; an object that claims 8 bits cannot
// hold its samples.
TEST_F(Jpeg2000DecoderTest, AForeignTwelveBitCodestreamInAnEightBitObjectIsRefused)
{
    const Shape twelveBit = grey(16, 12);
    const QString source = m_dir.filePath("twelve.pgm");
    const QString codestreamPath = m_dir.filePath("twelve.j2k");
    ASSERT_TRUE(writeFile(source, pgm(twelveBit, PixelImages::nativeBytes(*PixelImages::make(twelveBit)))));
    ASSERT_TRUE(run(QStringLiteral("opj_compress"), {"-i", source, "-o", codestreamPath}));
    const QByteArray codestream = jpeg2000DecoderTestReadFile(codestreamPath);

    // Rows, columns and sample count agree with the codestream, so the precision is the only
    // reason left to refuse it.
    const std::unique_ptr<DcmDataset> dataset = wrapped(grey(8, 8), {Bytes(codestream.begin(), codestream.end())});
    EXPECT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad());
}
