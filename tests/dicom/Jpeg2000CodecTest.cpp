/*
 * Runs the JPEG 2000 encoders and decoder through DCMTK's codec list, by converting generated
 * images to a compressed syntax and back and comparing sample bytes and attributes. The codec list
 * is shared by the whole process, so codecs must be registered before a conversion and removed
 * afterwards, or one test would change the next. The lossless round trips register codecs with
 * their own parameter, while the other conversions use the application's registration. A
 * representation parameter handed to the conversion chooses between the lossless and the
 * near-lossless process and carries the PSNR asked for. Conversions back must start from the
 * compressed data alone, so the tests go through a file or drop the native pixels first.
 */
#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KDecoder.h"
#include "dicom/codec/DJ2KLosslessEncoder.h"
#include "dicom/codec/DJ2KNearLosslessEncoder.h"
#include "dicom/codec/DJ2KRepresentationParameter.h"
#include "dicom/codec/DicomCodecs.h"
#include "support/Encapsulated.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmjpls/djlsutil.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using PixelImages::Shape;

namespace {

// Fields not set here keep the defaults of Shape. Allocated is the size of the sample's cell,
// stored the bits in use: 16 and 12 describe a 12-bit image in two-byte samples.
Shape mono(Uint16 allocated, Uint16 stored, bool isSigned, int frames = 1)
{
    Shape shape;
    shape.bitsAllocated = allocated;
    shape.bitsStored = stored;
    shape.isSigned = isSigned;
    shape.frames = frames;
    return shape;
}

// Planar 0 keeps the three samples of a pixel together (RGBRGB), planar 1 stores each colour as a
// plane of its own (RR GG BB). The encoder has to cope with both orders.
Shape rgb(Uint16 planar, int frames = 1)
{
    Shape shape = mono(8, 8, false, frames);
    shape.samples = 3;
    shape.planar = planar;
    shape.photometric = "RGB";
    return shape;
}

// The JPEG 2000 codecs registered with a parameter of the test's choice instead of the
// application's.
class LocalCodecs {
public:
    explicit LocalCodecs(const DJ2KCodecParameter& parameter) : m_parameter(parameter)
    {
        // The codec list keeps the addresses of the codec and the parameter, not copies. That is
        // why the parameter is first copied into a member, and why this object must outlive every
        // conversion that uses it. The null argument means that there is no default representation
        // parameter.
        DcmCodecList::registerCodec(&m_lossless, nullptr, &m_parameter);
        DcmCodecList::registerCodec(&m_nearLossless, nullptr, &m_parameter);
        DcmCodecList::registerCodec(&m_decoder, nullptr, &m_parameter);
    }
    // Runs before the members are destroyed, so the list never points to a codec that is gone.
    ~LocalCodecs()
    {
        DcmCodecList::deregisterCodec(&m_lossless);
        DcmCodecList::deregisterCodec(&m_nearLossless);
        DcmCodecList::deregisterCodec(&m_decoder);
    }
    // The list knows the codecs of this object by address; those of a copy would never have been
    // registered.
    LocalCodecs(const LocalCodecs&) = delete;
    LocalCodecs& operator=(const LocalCodecs&) = delete;

private:
    DJ2KCodecParameter m_parameter;
    DJ2KLosslessEncoder m_lossless;
    DJ2KNearLosslessEncoder m_nearLossless;
    DJ2KDecoder m_decoder;
};

// A fragment size of 0 means no splitting, so each frame becomes one fragment. Settings not named
// here keep their defaults.
DJ2KCodecParameter parameterWith(bool cooked, Uint32 fragmentKb)
{
    DJ2KCodecParameter parameter;
    parameter.preferCookedEncoding = cooked;
    parameter.fragmentSize = fragmentKb;
    return parameter;
}

struct ImageCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Shape shape;
};

const ImageCase losslessImages[] = {
    {"8bit", mono(8, 8, false)},
    {"12bitIn16", mono(16, 12, false)},
    {"16bit", mono(16, 16, false)},
    {"signed16bit", mono(16, 16, true)},
    {"signed12bit", mono(16, 12, true)},
    {"signed8bit", mono(8, 8, true)},
    {"rgbByPixel", rgb(0)},
    {"rgbByPlane", rgb(1)},
    {"multiFrame16bit", mono(16, 16, false, 3)},
    {"multiFrameRgbByPlane", rgb(1, 2)},
};

struct Encoding {
    const char* name;
    bool cooked;
    Uint32 fragmentKb;
};

// Both ways of handing samples to the encoder are paired with both ways of storing the result. The
// size of 1 is small enough that the test images need more than one fragment per frame.
const Encoding encodings[] = {
    {"renderedOneFragment", true, 0},
    {"renderedFragmented", true, 1},
    {"rawOneFragment", false, 0},
    {"rawFragmented", false, 1},
};

class Jpeg2000LosslessTest : public testing::TestWithParam<std::tuple<ImageCase, Encoding>> {
protected:
    QTemporaryDir m_dir;
};

}  // namespace

TEST_P(Jpeg2000LosslessTest, RoundTripThroughAFileKeepsEverySampleAndTheInstanceUid)
{
    const ImageCase& image = std::get<0>(GetParam());
    const Encoding& encoding = std::get<1>(GetParam());
    // Must stay alive until the decoding below is done, since both directions look up their codec
    // in the list.
    LocalCodecs codecs(parameterWith(encoding.cooked, encoding.fragmentKb));
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(image.shape);
    const std::vector<Uint8> original = PixelImages::nativeBytes(*dataset);

    ASSERT_TRUE(dataset->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).good());
    const size_t items = Encapsulated::fragments(*dataset, EXS_JPEG2000LosslessOnly).size();
    // With three frames this expects exactly 3 fragments when nothing is split, and more than 3
    // otherwise.
    if (encoding.fragmentKb == 0)
        EXPECT_EQ(items, size_t(image.shape.frames));
    else
        EXPECT_GT(items, size_t(image.shape.frames));
    // Going through a file leaves only the compressed data. The dataset in memory may still hold
    // the native pixels, and converting it back could return those without decoding anything.
    const std::unique_ptr<DcmDataset> stored
        = PixelImages::throughFile(*dataset, EXS_JPEG2000LosslessOnly, m_dir.filePath("j2k.dcm"));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());

    EXPECT_EQ(PixelImages::nativeBytes(*stored), original);
    EXPECT_EQ(PixelImages::text(*stored, DCM_SOPInstanceUID), PixelImages::instanceUid);
    // A lossless conversion must leave no trace that would make a viewer call the image lossy or
    // derived.
    EXPECT_FALSE(stored->tagExists(DCM_LossyImageCompression));
    EXPECT_FALSE(stored->tagExists(DCM_DerivationDescription));
}

// Ten images times four encodings give 40 tests, with names such as 8bit_rawFragmented.
INSTANTIATE_TEST_SUITE_P(ImagesAndEncodings, Jpeg2000LosslessTest,
                         testing::Combine(testing::ValuesIn(losslessImages), testing::ValuesIn(encodings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

namespace {

// Peak signal-to-noise ratio in dB: the square of the largest possible sample over the mean
// squared error. If every 8-bit sample is off by one, the mean is 1 and the result 10 * log10(255
// * 255), about 48.1 dB. Both buffers must have the same size, which the caller asserts first.
// Samples are taken as unsigned.
double psnrOf(const std::vector<Uint8>& original, const std::vector<Uint8>& decoded, const Shape& shape)
{
    const size_t bytes = shape.bitsAllocated / 8;
    const size_t count = original.size() / bytes;
    double squares = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto value = [&](const std::vector<Uint8>& v) {
            // Two-byte samples are little endian: the bytes 34 12 (hex) give 0x1234.
            return bytes == 1 ? double(v[i]) : double(Uint16(v[2 * i] | v[2 * i + 1] << 8));
        };
        const double difference = value(original) - value(decoded);
        squares += difference * difference;
    }
    // Identical images have no error to divide by, so their ratio is infinite.
    if (squares == 0)
        return INFINITY;
    // The peak follows the allocated bits: 255 for one byte, 65535 for two.
    const double peak = std::pow(2.0, bytes * 8) - 1;
    return 10 * std::log10(peak * peak / (squares / double(count)));
}

struct NearLosslessCase {
    const char* name;
    Shape shape;
    // The PSNR passed to the encoder; 0 leaves the choice to the codec.
    Uint16 psnr;
    double lowestPsnr;  // what the process must reach at least, in dB
};

// Uses the application's own registration, so the bounds hold for the settings that the
// application converts with.
class Jpeg2000NearLosslessTest : public testing::TestWithParam<NearLosslessCase> {
protected:
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }
    QTemporaryDir m_dir;
};

// The floors translate into a root mean square error: 45 dB at 8 bits allows about 1.4 grey
// levels, 35 dB about 4.5, and 75 dB at 16 bits about 11.7 of 65535. Where 40 dB is asked for, the
// floor lies 5 dB lower to leave the coder some tolerance.
const NearLosslessCase nearLosslessCases[] = {
    {"8bitDefault", mono(8, 8, false), 0, 45},
    {"16bitDefault", mono(16, 16, false), 0, 75},
    {"8bitAt40dB", mono(8, 8, false), 40, 35},
    {"rgbDefault", rgb(0), 0, 45},
};

}  // namespace

TEST_P(Jpeg2000NearLosslessTest, StaysWithinItsBoundAndSaysItIsLossy)
{
    const NearLosslessCase& test = GetParam();
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(test.shape);
    const std::vector<Uint8> original = PixelImages::nativeBytes(*dataset);
    // False selects the near-lossless process; with true the PSNR would have no effect.
    const DJ2KRepresentationParameter lossy(test.psnr, false);

    ASSERT_TRUE(dataset->chooseRepresentation(EXS_JPEG2000, &lossy).good());
    const std::unique_ptr<DcmDataset> stored
        = PixelImages::throughFile(*dataset, EXS_JPEG2000, m_dir.filePath("j2k.dcm"));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    const std::vector<Uint8> decoded = PixelImages::nativeBytes(*stored);

    ASSERT_EQ(decoded.size(), original.size());
    // Without this check an unchanged image would pass, because its infinite PSNR is above any
    // floor.
    EXPECT_NE(decoded, original) << "the process did not lose anything";
    EXPECT_GE(psnrOf(original, decoded, test.shape), test.lowestPsnr);
    EXPECT_EQ(PixelImages::text(*stored, DCM_SOPInstanceUID), PixelImages::instanceUid);
    EXPECT_EQ(PixelImages::text(*stored, DCM_LossyImageCompression), "01");
    EXPECT_EQ(PixelImages::text(*stored, DCM_LossyImageCompressionMethod), "ISO_15444_1");
    // Text that is not a number becomes 0 in atof and so fails here as well.
    EXPECT_GT(std::atof(PixelImages::text(*stored, DCM_LossyImageCompressionRatio).c_str()), 1.0);
    const std::string derivation = PixelImages::text(*stored, DCM_DerivationDescription);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(derivation.rfind("near lossless JPEG-2000 compression, factor ", 0), 0u) << derivation;
    // The description quotes the PSNR as it was asked for, so the default cases must say
    // "(PSNR=0)".
    EXPECT_NE(derivation.find("(PSNR=" + std::to_string(test.psnr) + ")"), std::string::npos) << derivation;
    // The first value of Image Type tells original from derived pixels; lossy coding has to turn
    // it into DERIVED.
    EXPECT_EQ(PixelImages::text(*stored, DCM_ImageType).rfind("DERIVED", 0), 0u);
    DcmItem* code = nullptr;
    ASSERT_TRUE(stored->findAndGetSequenceItem(DCM_DerivationCodeSequence, code).good());
    OFString codeValue;
    code->findAndGetOFString(DCM_CodeValue, codeValue);
    EXPECT_EQ(codeValue, "113040");
}

INSTANTIATE_TEST_SUITE_P(Images, Jpeg2000NearLosslessTest, testing::ValuesIn(nearLosslessCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

class Jpeg2000CodecTest : public testing::Test {
protected:
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }

    // Converts to JPEG 2000 and back, expecting the samples unchanged and no lossy attributes.
    static void expectLosslessThrough(const Shape& shape, E_TransferSyntax syntax,
                                      const DcmRepresentationParameter* parameter)
    {
        const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
        const std::vector<Uint8> original = PixelImages::nativeBytes(*dataset);
        // A failing assertion leaves only this helper and not the test that called it, so a test
        // should do nothing after the call that relies on its success.
        ASSERT_TRUE(dataset->chooseRepresentation(syntax, parameter).good());
        // After encoding, the dataset still keeps the native pixels beside the compressed ones.
        // Unless they are dropped, the way back would simply return them and the decoder would
        // never run.
        dataset->removeAllButCurrentRepresentations();
        ASSERT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        EXPECT_EQ(PixelImages::nativeBytes(*dataset), original);
        EXPECT_FALSE(dataset->tagExists(DCM_LossyImageCompression));
        EXPECT_FALSE(dataset->tagExists(DCM_LossyImageCompressionRatio));
        EXPECT_FALSE(dataset->tagExists(DCM_DerivationDescription));
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(Jpeg2000CodecTest, TheGeneralSyntaxWithoutParameterUsesTheLosslessProcess)
{
    // This syntax allows lossy and lossless codestreams alike, so without a parameter the encoder
    // has to pick the one that loses nothing.
    expectLosslessThrough(mono(16, 16, false), EXS_JPEG2000, nullptr);
}

TEST_F(Jpeg2000CodecTest, TheGeneralSyntaxWithTheLosslessProcessWritesNoLossyAttributes)
{
    // The PSNR of 45 must be ignored, because the lossless process is selected.
    const DJ2KRepresentationParameter lossless(45, true);
    expectLosslessThrough(mono(8, 8, false), EXS_JPEG2000, &lossless);
}

// A palette image is coded as stored even when a near-lossless conversion was asked for: the
// codestream is lossless, so nothing may call the image lossy.
TEST_F(Jpeg2000CodecTest, PaletteColourAskedForNearLosslessStaysLosslessAndUnmarked)
{
    Shape palette = mono(8, 8, false);
    // The samples are now indices into a colour table, where a neighbouring number can be an
    // entirely different colour, so even a small coding error would show.
    palette.photometric = "PALETTE COLOR";
    const DJ2KRepresentationParameter lossy(0, false);
    expectLosslessThrough(palette, EXS_JPEG2000, &lossy);
}

TEST_F(Jpeg2000CodecTest, EarlierLossyStepsKeepTheirRatioAndMethod)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(mono(8, 8, false));
    // Stands for an earlier lossy step that recorded its ratio but no method.
    dataset->putAndInsertString(DCM_LossyImageCompressionRatio, "10");
    const DJ2KRepresentationParameter lossy(0, false);
    ASSERT_TRUE(dataset->chooseRepresentation(EXS_JPEG2000, &lossy).good());

    const std::string ratio = PixelImages::text(*dataset, DCM_LossyImageCompressionRatio);
    // The backslash separates the values of a DICOM attribute, so the old ratio stays first and
    // the new one is appended after "10\".
    EXPECT_EQ(ratio.rfind("10\\", 0), 0u) << ratio;
    // The first value is left empty for the earlier step with its unknown method. This keeps
    // ratios and methods paired by position.
    EXPECT_EQ(PixelImages::text(*dataset, DCM_LossyImageCompressionMethod), "\\ISO_15444_1");
}

TEST_F(Jpeg2000CodecTest, RenderedEncodingWritesTheImageDepth)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(mono(16, 12, false));
    ASSERT_TRUE(dataset->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).good());
    // Starting from 0 makes a missing attribute fail the comparisons below.
    Uint16 allocated = 0, stored = 0, highBit = 0;
    dataset->findAndGetUint16(DCM_BitsAllocated, allocated);
    dataset->findAndGetUint16(DCM_BitsStored, stored);
    dataset->findAndGetUint16(DCM_HighBit, highBit);
    EXPECT_EQ(allocated, 16);
    EXPECT_EQ(stored, 12);
    // High Bit counts from 0, so 12 stored bits end at bit 11.
    EXPECT_EQ(highBit, 11);
}

// A lossy codestream of a 12-bit image says 12 bits in its SIZ marker, so that decoders keep the
// decoded samples within Bits Stored; ramps that wrap from the top to the bottom of the range
// make the coder overshoot where they break.
TEST_F(Jpeg2000CodecTest, LossyTwelveBitImagesAreCodedAndDecodedWithinTwelveBits)
{
    struct Case {
        bool isSigned;
        int lowest;
        int highest;
    };
    // Twelve bits span 0 to 4095 unsigned and -2048 to 2047 in two's complement.
    const Case cases[] = {{false, 0, 4095}, {true, -2048, 2047}};
    for (const Case& c : cases) {
        const std::unique_ptr<DcmDataset> dataset = PixelImages::make(mono(16, 12, c.isSigned));
        // A low target such as 30 dB permits large coding errors, which is what drives samples
        // towards the limits.
        const DJ2KRepresentationParameter lossy(30, false);
        ASSERT_TRUE(dataset->chooseRepresentation(EXS_JPEG2000, &lossy).good());
        const std::unique_ptr<DcmDataset> stored
            = PixelImages::throughFile(*dataset, EXS_JPEG2000, m_dir.filePath(QStringLiteral("lossy12.dcm")));
        ASSERT_TRUE(stored);
        const std::vector<Encapsulated::Bytes> codestreams = Encapsulated::fragments(*stored, EXS_JPEG2000);
        // A single frame in a single fragment, so the first fragment is the complete codestream
        // and its header can be read at fixed offsets.
        ASSERT_EQ(codestreams.size(), 1u);
        // SOC, then SIZ: its first component's Ssiz holds the sign bit and the precision less one.
        const Encapsulated::Bytes& codestream = codestreams.front();
        // Byte 42 is the first Ssiz: SOC and the SIZ marker take 4 bytes, and the fields from the
        // segment length to the component count another 38. For 12 bits it reads 0x0B unsigned and
        // 0x8B signed.
        ASSERT_GT(codestream.size(), 42u);
        ASSERT_EQ(codestream[2], 0xFF);
        ASSERT_EQ(codestream[3], 0x51);
        EXPECT_EQ((codestream[42] & 0x7F) + 1, 12) << "signed " << c.isSigned;
        EXPECT_EQ(codestream[42] >> 7, c.isSigned ? 1 : 0);

        ASSERT_TRUE(stored->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        const std::vector<Uint8> decoded = PixelImages::nativeBytes(*stored);
        ASSERT_FALSE(decoded.empty());
        // Starting both extremes at 0 is harmless, because 0 lies inside both ranges.
        int lowest = 0;
        int highest = 0;
        for (size_t i = 0; i + 1 < decoded.size(); i += 2) {
            const auto word = Uint16(decoded[i] | decoded[i + 1] << 8);
            // Signed samples must come back sign-extended to 16 bits: 0xF800 reads as -2048 and
            // passes, whereas an unextended 0x0800 would read as 2048 and break the upper limit.
            const int value = c.isSigned ? int(Sint16(word)) : int(word);
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
        EXPECT_GE(lowest, c.lowest) << "signed " << c.isSigned;
        EXPECT_LE(highest, c.highest) << "signed " << c.isSigned;
    }
}

// Only asks the codec list whether a registered codec handles the pair; no pixels are converted. A
// change from one compressed syntax to another is refused even between two JPEG 2000 syntaxes, so
// a caller has to go through an uncompressed one.
TEST_F(Jpeg2000CodecTest, ConversionsChooseTheirCodecsAndRefuseCompressedToCompressed)
{
    struct Case {
        E_TransferSyntax from;
        E_TransferSyntax to;
        bool accepted;
    };
    const Case cases[] = {
        {EXS_LittleEndianExplicit, EXS_JPEG2000LosslessOnly, true},
        {EXS_LittleEndianImplicit, EXS_JPEG2000, true},
        {EXS_JPEG2000, EXS_LittleEndianExplicit, true},
        {EXS_JPEG2000MulticomponentLosslessOnly, EXS_LittleEndianImplicit, true},
        {EXS_JPEG2000, EXS_JPEGLSLossless, false},
        {EXS_JPEGProcess1, EXS_JPEG2000LosslessOnly, false},
        {EXS_JPEG2000LosslessOnly, EXS_JPEG2000, false},
    };
    for (const Case& c : cases) {
        const bool accepted = DcmCodecList::canChangeCoding(c.from, c.to);
        EXPECT_EQ(accepted, c.accepted) << DcmXfer(c.from).getXferName() << " -> " << DcmXfer(c.to).getXferName();
    }
}

// DCMTK compares these parameters to decide whether a representation it already holds meets a
// request. The PSNR means nothing to a lossless codestream, so 40 and 50 count as equal there but
// differ for the near-lossless process.
TEST(Jpeg2000RepresentationParameterTest, LosslessParametersAreEqualWhateverTheirPsnr)
{
    struct Case {
        DJ2KRepresentationParameter left;
        DJ2KRepresentationParameter right;
        bool equal;
    };
    const Case cases[] = {
        {{40, true}, {50, true}, true},
        {{40, false}, {40, false}, true},
        {{40, false}, {50, false}, false},
        {{40, true}, {40, false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.left == c.right, c.equal)
            << c.left.psnr << "/" << c.left.losslessProcess << " vs " << c.right.psnr << "/" << c.right.losslessProcess;
    // A parameter of another codec family is never equal, so the comparison has to look at the
    // class before the values.
    EXPECT_FALSE(DJ2KRepresentationParameter() == DJLSRepresentationParameter());
}

// Registrations are not counted: a second call must add nothing that outlives a single
// unregistering. Both encoders and the decoder are asked about, before and after.
TEST(Jpeg2000RegistrationTest, RegisteringTwiceThenOnceUnregisteringLeavesNoJpeg2000Codec)
{
    DicomCodecs::registerCodecs();
    DicomCodecs::registerCodecs();
    EXPECT_TRUE(DcmCodecList::canChangeCoding(EXS_LittleEndianExplicit, EXS_JPEG2000LosslessOnly));
    EXPECT_TRUE(DcmCodecList::canChangeCoding(EXS_LittleEndianExplicit, EXS_JPEG2000));
    EXPECT_TRUE(DcmCodecList::canChangeCoding(EXS_JPEG2000, EXS_LittleEndianExplicit));
    DicomCodecs::unregisterCodecs();
    EXPECT_FALSE(DcmCodecList::canChangeCoding(EXS_LittleEndianExplicit, EXS_JPEG2000LosslessOnly));
    EXPECT_FALSE(DcmCodecList::canChangeCoding(EXS_LittleEndianExplicit, EXS_JPEG2000));
    EXPECT_FALSE(DcmCodecList::canChangeCoding(EXS_JPEG2000, EXS_LittleEndianExplicit));
}

// Every lossy conversion the application registers keeps the object's identity: the index row
// and the file must name the same SOP Instance UID.
TEST(LossyConversionIdentityTest, NoRegisteredEncoderCreatesANewInstanceUid)
{
    DicomCodecs::registerCodecs();
    const DJ2KRepresentationParameter jpeg2000(0, false);
    const DJLSRepresentationParameter jpegLs(2, OFTrue);
    const DJ_RPLossy jpeg(75);
    // The table holds only the addresses of the parameters above, so they have to live as long as
    // the loop.
    const std::pair<E_TransferSyntax, const DcmRepresentationParameter*> conversions[]
        = {{EXS_JPEG2000, &jpeg2000}, {EXS_JPEGLSLossy, &jpegLs}, {EXS_JPEGProcess1, &jpeg}};
    for (const auto& [syntax, parameter] : conversions) {
        // Every syntax gets a newly made dataset, so a UID changed by one encoder cannot be blamed
        // on the next.
        const std::unique_ptr<DcmDataset> dataset = PixelImages::make(mono(8, 8, false));
        ASSERT_TRUE(dataset->chooseRepresentation(syntax, parameter).good()) << DcmXfer(syntax).getXferName();
        EXPECT_EQ(PixelImages::text(*dataset, DCM_SOPInstanceUID), PixelImages::instanceUid)
            << DcmXfer(syntax).getXferName();
    }
    DicomCodecs::unregisterCodecs();
}
