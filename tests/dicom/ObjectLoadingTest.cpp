/*
 * Checks how an image file becomes a loaded DicomObject, and how single attributes become
 * DcmImageInfo. In the loading tests record() builds an object whose path lies in a temporary
 * directory, stored() or storedByTool() writes a generated image there, and loadObject() or
 * loadFrames() reads it back for comparison with the original bytes. The attribute tests skip the
 * file: they edit a dataset in memory, pass it to ImageInfoReader and check the result, driven by
 * a table of edit and check functions. Several tests also capture the log, because which messages
 * appear is part of the expected behaviour.
 */
#include "dicom/codec/DicomCodecs.h"
#include "dicom/records/DicomObject.h"
#include "dicom/render/ImageInfoReader.h"
#include "dicom/io/ObjectLoading.h"
#include "support/IndexRecords.h"
#include "support/LogCapture.h"
#include "support/PixelImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using PixelImages::Shape;

namespace {

const char* const studyUid = "1.2.826.0.1.3680043.2.1125.9.7.2";

class ObjectLoadingTest : public testing::Test {
protected:
    // Needed on both sides: for producing the JPEG 2000 file and for loading compressed ones. The
    // codec list belongs to the process, so it is emptied again after each test.
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }

    // A record whose file (at the record's own path) holds the dataset in the transfer syntax.
    std::unique_ptr<DicomObject> stored(DcmDataset& dataset, E_TransferSyntax syntax)
    {
        // The record comes first because it determines the path to write to.
        std::unique_ptr<DicomObject> object = record();
        const QString path = object->filePath();
        // DCMTK's saveFile() creates no directories.
        QDir().mkpath(QFileInfo(path).path());
        // DCMTK copies the dataset here by default, so the caller keeps its own and may even pass
        // a temporary.
        DcmFileFormat file(&dataset);
        // Saving does not compress. For a compressed syntax the caller must have called
        // chooseRepresentation() first, or this fails.
        EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), syntax).good());
        return object;
    }

    // Creates no file, so a test that uses it alone gets an object whose file is missing.
    std::unique_ptr<DicomObject> record()
    {
        auto* series = new Series(IndexRecords::study(studyUid).release());
        series->id = 17;
        series->modality = QStringLiteral("OT");
        auto object = std::make_unique<DicomObject>(series);
        object->sopInstanceUid = PixelImages::instanceUid;
        // Puts the storage under the fixture's temporary directory, which is deleted with its
        // contents when the test ends.
        object->storageDevice = std::make_unique<StorageDevice>(1, m_dir.path());
        return object;
    }

    // A file made by one of DCMTK's tools from a native file of the dataset.
    std::unique_ptr<DicomObject> storedByTool(DcmDataset& dataset, const QString& tool, const QStringList& options)
    {
        // The tool's input has a fixed name beside the storage tree; the output goes straight to
        // the record's path.
        const QString native = m_dir.filePath("native.dcm");
        DcmFileFormat file(&dataset);
        EXPECT_TRUE(file.saveFile(native.toUtf8().constData(), EXS_LittleEndianExplicit).good());
        std::unique_ptr<DicomObject> object = record();
        const QString path = object->filePath();
        QDir().mkpath(QFileInfo(path).path());
        QProcess process;
        process.start(tool, options + QStringList{native, path});
        // Also fails when the tool is not installed, since a process that did not start cannot
        // finish.
        EXPECT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0) << tool.toStdString();
        return object;
    }

    QTemporaryDir m_dir;
};

// Only 12 of the 16 bits are used, so stored values range from 0 to 4095. The default windows
// expected further down are derived from that range.
Shape ct16(int frames = 1)
{
    Shape shape;
    shape.bitsStored = 12;
    shape.frames = frames;
    shape.modality = "CT";
    return shape;
}

// A case goes one of two ways: with a tool, its option is used and the syntax field is ignored;
// without one, the syntax field selects the encoding and the option is ignored.
struct SyntaxCase {
    const char* name;
    const char* uid;
    const char* tool;  // empty: our own codec through DCMTK
    const char* option;
    E_TransferSyntax syntax;
};

// Where a tool writes the file, the tool's default or its option decides the syntax, so the field
// holds EXS_Unknown and the uid tells what must come out.
const SyntaxCase syntaxes[] = {
    {"explicitLittleEndian", "1.2.840.10008.1.2.1", "", "", EXS_LittleEndianExplicit},
    {"jpegLossless", "1.2.840.10008.1.2.4.70", "dcmcjpeg", "", EXS_Unknown},
    {"jpegLsLossless", "1.2.840.10008.1.2.4.80", "dcmcjpls", "", EXS_Unknown},
    {"rle", "1.2.840.10008.1.2.5", "dcmcrle", "", EXS_Unknown},
    {"jpeg2000Lossless", "1.2.840.10008.1.2.4.90", "", "", EXS_JPEG2000LosslessOnly},
    {"deflated", "1.2.840.10008.1.2.1.99", "dcmconv", "+td", EXS_Unknown},
};

class ObjectLoadingSyntaxTest : public ObjectLoadingTest, public testing::WithParamInterface<SyntaxCase> { };

}  // namespace

TEST_P(ObjectLoadingSyntaxTest, EveryFrameLoadsWithTheImageFactsAndItsSamples)
{
    const SyntaxCase& test = GetParam();
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(ct16(3));
    // Read before the dataset is compressed below, so these are the true native samples.
    const std::vector<Uint8> original = PixelImages::nativeBytes(*dataset);
    std::unique_ptr<DicomObject> object;
    if (*test.tool) {
        // No option must give an empty list; a list with an empty string would pass an empty
        // argument to the tool.
        const QStringList options = *test.option ? QStringList{test.option} : QStringList{};
        object = storedByTool(*dataset, test.tool, options);
    } else {
        // Brings the pixel data into the target syntax, which stored() needs to be able to write
        // it.
        ASSERT_TRUE(dataset->chooseRepresentation(test.syntax, nullptr).good());
        object = stored(*dataset, test.syntax);
    }

    ASSERT_TRUE(object->loadObject(true));

    EXPECT_EQ(object->transferSyntaxUid, test.uid);
    EXPECT_TRUE(object->imageInfoLoaded);
    EXPECT_EQ(object->imageInfo.rows, 64);
    EXPECT_EQ(object->imageInfo.columns, 80);
    EXPECT_EQ(object->imageInfo.bitsAllocated, 16);
    EXPECT_EQ(object->imageInfo.samplesPerPixel, 1);
    EXPECT_EQ(object->imageInfo.numberOfFrames, 3);
    // Stops here on a wrong count, because the loop below indexes three frames.
    ASSERT_EQ(object->frames.size(), 3);
    // One frame is 64 x 80 samples of two bytes, 10240 bytes, so frame 2 starts at byte 20480.
    const size_t frameSize = original.size() / 3;
    for (int i = 0; i < 3; ++i) {
        const QByteArray& pixels = object->frames[i]->pixels;
        EXPECT_EQ(object->frames[i]->number, i);
        // The size is tested first so that the comparison stays within the original. The cast is
        // needed where char is signed: the byte 0xFF would be -1 there and differ from 255.
        EXPECT_TRUE(pixels.size() == int(frameSize)
                    && std::equal(pixels.begin(), pixels.end(), original.begin() + long(i * frameSize),
                                  [](char a, Uint8 b) { return Uint8(a) == b; }))
            << "frame " << i;
    }
}

// The names become part of the test names, where GoogleTest allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(TransferSyntaxes, ObjectLoadingSyntaxTest, testing::ValuesIn(syntaxes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectLoadingTest, WithoutAllFramesOnlyTheFirstIsDecoded)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(ct16(3));
    const std::unique_ptr<DicomObject> object = stored(*dataset, EXS_LittleEndianExplicit);
    // The file holds three frames, but false asks for the first one only.
    ASSERT_TRUE(object->loadObject(false));
    EXPECT_EQ(object->frames.size(), 1);
}

TEST_F(ObjectLoadingTest, ColourImagesLoadAndDeepColourIsNotSupported)
{
    Shape colour;
    colour.samples = 3;
    colour.bitsAllocated = 8;
    colour.bitsStored = 8;
    colour.photometric = "RGB";
    const std::unique_ptr<DicomObject> rgb = stored(*PixelImages::make(colour), EXS_LittleEndianExplicit);
    EXPECT_TRUE(rgb->loadObject(false));
    // One byte for each of three samples per pixel, 15360 bytes.
    EXPECT_EQ(rgb->pixelData.size(), 64 * 80 * 3);

    LogCapture log;
    colour.bitsAllocated = 16;
    colour.bitsStored = 16;
    const std::unique_ptr<DicomObject> deep = stored(*PixelImages::make(colour), EXS_LittleEndianExplicit);
    EXPECT_FALSE(deep->loadObject(false));
    // The frame is still kept; the refusal comes afterwards, when pixelData should be made from
    // it.
    EXPECT_EQ(deep->frames.size(), 1);
    EXPECT_TRUE(log.contains("loadObjectPixdata: Format not supported"));
}

TEST_F(ObjectLoadingTest, GreyWordsAreRescaledInPixelDataButNotInTheFrames)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(ct16());
    dataset->putAndInsertString(DCM_RescaleSlope, "1");
    dataset->putAndInsertString(DCM_RescaleIntercept, "-1024");
    const std::vector<Uint8> original = PixelImages::nativeBytes(*dataset);
    const std::unique_ptr<DicomObject> object = stored(*dataset, EXS_LittleEndianExplicit);
    ASSERT_TRUE(object->loadObject(false));

    // Rescaled values can be negative, hence the signed type. Stored values of at most 4095 fit it
    // as well.
    const auto* rescaled = reinterpret_cast<const qint16*>(object->pixelData.constData());
    const auto* kept = reinterpret_cast<const qint16*>(object->frames[0]->pixels.constData());
    const auto* stored16 = reinterpret_cast<const qint16*>(original.data());
    for (int i : {0, 1, 100, 959}) {
        EXPECT_EQ(kept[i], stored16[i]);
        // A stored 100 becomes -924 in pixelData, while the frame keeps 100. The results lie
        // between -1024 and 3071, so the cast loses nothing.
        EXPECT_EQ(rescaled[i], qint16(stored16[i] - 1024));
    }
}

TEST_F(ObjectLoadingTest, FramesAloneLeavePixelDataEmptyAndPadOddFramesWithZero)
{
    Shape odd;
    // 3 x 5 samples of one byte give an odd frame of 15 bytes, the case that needs padding.
    odd.rows = 3;
    odd.columns = 5;
    odd.bitsAllocated = 8;
    odd.bitsStored = 8;
    odd.frames = 2;
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(odd);
    const std::vector<Uint8> original = PixelImages::nativeBytes(*dataset);
    const std::unique_ptr<DicomObject> object = stored(*dataset, EXS_LittleEndianExplicit);
    // Unlike loadObject(), this fills the frames without making pixelData.
    ASSERT_TRUE(object->loadFrames(true));

    EXPECT_TRUE(object->pixelData.isEmpty());
    ASSERT_EQ(object->frames.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QByteArray& pixels = object->frames[i]->pixels;
        ASSERT_EQ(pixels.size(), 16) << "frame " << i;
        // In the original the frames follow each other without padding, so frame 1 starts at byte
        // 15, not 16.
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 15, original.begin() + long(i * 15),
                               [](char a, Uint8 b) { return Uint8(a) == b; }))
            << "frame " << i;
        EXPECT_EQ(pixels.at(15), '\0') << "frame " << i;
    }
}

// Frames of one bit a sample lie packed without padding (5 x 7 = 35 bits each here): each is cut
// at its own bit and kept from bit 0 of its own bytes.
TEST_F(ObjectLoadingTest, SingleBitFramesLoadEachFromItsOwnBit)
{
    // A diagonal that moves one column per frame, so the frames differ and a cut at the wrong bit
    // is noticed. Frame 1 starts at bit 35, inside byte 4, and frame 2 at bit 70, inside byte 8.
    const PixelImages::BitPattern pattern = [](int frame, int row, int column) { return column == row + frame; };
    Shape shape;
    shape.rows = 5;
    shape.columns = 7;
    shape.frames = 3;
    shape.sopClassUid = UID_MultiframeSingleBitSecondaryCaptureImageStorage;
    const std::unique_ptr<DcmDataset> dataset = PixelImages::singleBit(shape, pattern);
    const std::unique_ptr<DicomObject> object = stored(*dataset, EXS_LittleEndianExplicit);
    LogCapture log;

    ASSERT_TRUE(object->loadObject(true));
    EXPECT_EQ(object->imageInfo.bitsAllocated, 1);
    ASSERT_EQ(object->frames.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(object->frames[i]->pixels.toHex(), PixelImages::singleBitFrame(5, 7, i, pattern).toHex()) << i;
    // Single-bit samples reach pixelData still packed, exactly as in the first frame.
    EXPECT_EQ(object->pixelData, object->frames[0]->pixels);
    EXPECT_FALSE(log.contains("loadObjectPixdata"));
}

TEST_F(ObjectLoadingTest, AnUndecodableSyntaxLoadsItsFactsButNoPixels)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(ct16());
    const std::unique_ptr<DicomObject> object = stored(*dataset, EXS_LittleEndianExplicit);
    DcmFileFormat file;
    file.loadFile(object->filePath().toUtf8().constData());
    // DCMTK may leave large values in the file until they are used. They must be in memory before
    // the same file is overwritten below.
    file.loadAllDataIntoMemory();
    // Changes only the label: the data stays explicit little endian, while the header now names an
    // MPEG2 syntax, which DCMTK cannot decode.
    file.getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, "1.2.840.10008.1.2.4.100");
    // By default DCMTK would set the header's transfer syntax to the one written and undo the
    // change; EWM_dontUpdateMeta prevents that.
    ASSERT_TRUE(file.saveFile(object->filePath().toUtf8().constData(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                              EGL_recalcGL, EPD_noChange, 0, 0, EWM_dontUpdateMeta)
                    .good());
    LogCapture log;

    EXPECT_FALSE(object->loadObject(false));
    EXPECT_TRUE(object->imageInfoLoaded);
    EXPECT_EQ(object->transferSyntaxUid, "1.2.840.10008.1.2.4.100");
    EXPECT_TRUE(object->frames.isEmpty());
    // The load fails quietly: a syntax that cannot be decoded is not reported as an error.
    EXPECT_FALSE(log.contains("loadObject:"));
    EXPECT_FALSE(log.contains("loadObjectPixdata"));
}

TEST_F(ObjectLoadingTest, AMissingFileIsReportedAndNothingLoads)
{
    LogCapture log;
    const std::unique_ptr<DicomObject> object = record();
    EXPECT_FALSE(object->loadObject(true));
    EXPECT_TRUE(log.contains("readDcmFileFormat: Error loading file"));
    // Loading goes on to the image facts after the file error, and stops at the modality, the
    // first one it needs.
    EXPECT_TRUE(log.contains("loadObjectImageInfo: Cannot read modality. Status = "));
}

namespace {

struct InfoCase {
    const char* name;
    std::function<void(DcmDataset&)> edit;
    std::function<void(const DcmImageInfo&)> check;
};

// Several values go into one string separated by a backslash, which C++ source writes as two.
void put(DcmDataset& dataset, const DcmTagKey& tag, const char* value)
{
    dataset.putAndInsertString(tag, value);
}

// Each case starts from a fresh ct16() image and states only its differences. The check runs on
// what the reader made of the edited dataset.
const InfoCase infoCases[] = {
    {"ctPixelSpacing", [](DcmDataset& d) { put(d, DCM_PixelSpacing, "0.5\\0.6"); },
     [](const DcmImageInfo& i) {
         EXPECT_EQ(i.pixelSpacing, (std::array<double, 2>{0.5, 0.6}));
     }},
    {"singleSpacingValueIsIgnored", [](DcmDataset& d) { put(d, DCM_PixelSpacing, "0.5"); },
     [](const DcmImageInfo& i) {
         // Spacing needs both values; a single one leaves the pair at zero.
         EXPECT_EQ(i.pixelSpacing, (std::array<double, 2>{0, 0}));
     }},
    {"crWithoutImagerSpacing",
     [](DcmDataset& d) {
         put(d, DCM_Modality, "CR");
         put(d, DCM_PixelSpacing, "0.5\\0.6");
     },
     [](const DcmImageInfo& i) {
         // For CR the Pixel Spacing attribute is not taken over, although it is present.
         EXPECT_EQ(i.pixelSpacing, (std::array<double, 2>{0, 0}));
     }},
    {"windowKeepsItsFractions",
     [](DcmDataset& d) {
         put(d, DCM_WindowCenter, "40.7");
         put(d, DCM_WindowWidth, "400.25\\80");
     },
     [](const DcmImageInfo& i) {
         EXPECT_EQ(i.windowCenter, 40.7);
         // With several windows in the file the first value counts, so the 80 is ignored.
         EXPECT_EQ(i.windowWidth, 400.25);
     }},
    {"fractionalRescaleAndItsDefaultWindow",
     [](DcmDataset& d) {
         put(d, DCM_RescaleSlope, "0.05");
         put(d, DCM_RescaleIntercept, "-0.3");
     },
     [](const DcmImageInfo& i) {
         // Compared exactly with a double: 0.05 that had passed through a float would no longer be
         // equal.
         EXPECT_EQ(i.rescaleSlope, 0.05);
         EXPECT_EQ(i.rescaleIntercept, -0.3);
         // The 12-bit stored range rescaled, widened by one stored step.
         EXPECT_DOUBLE_EQ(i.windowCenter, 2047.5 * 0.05 - 0.3);
         // The values 0 to 4095 make 4096 steps, so the width is 204.8 and the centre 102.375 -
         // 0.3 = 102.075.
         EXPECT_DOUBLE_EQ(i.windowWidth, 4096 * 0.05);
     }},
    {"noSliceThicknessMeansOne", [](DcmDataset&) {}, [](const DcmImageInfo& i) { EXPECT_EQ(i.sliceThickness, 1.0f); }},
    {"positionAndOrientationGiveTheSlicePosition",
     [](DcmDataset& d) {
         put(d, DCM_ImagePositionPatient, "-100\\-120\\35.5");
         put(d, DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
         put(d, DCM_SliceLocation, "35.5");
     },
     [](const DcmImageInfo& i) {
         EXPECT_TRUE(i.hasPositionAndOrientation);
         // The rows run along x and the columns along y, so the slice normal is z and the position
         // along it is the third coordinate, 35.5.
         EXPECT_DOUBLE_EQ(i.slicePosition, 35.5);
         EXPECT_TRUE(i.hasSliceLocation);
         EXPECT_FLOAT_EQ(i.sliceLocation, 35.5f);
     }},
    {"noWindowGivesTheStoredRange", [](DcmDataset&) {},
     [](const DcmImageInfo& i) {
         // The middle of 0 to 4095, with a width that counts both ends.
         EXPECT_EQ(i.windowCenter, 2047.5f);
         EXPECT_EQ(i.windowWidth, 4096.0f);
     }},
    {"rescaleAndTimes",
     [](DcmDataset& d) {
         put(d, DCM_RescaleIntercept, "-1024");
         put(d, DCM_RepetitionTime, "500");
         put(d, DCM_EchoTime, "12.5");
         put(d, DCM_NumberOfSeriesRelatedInstances, "42");
     },
     [](const DcmImageInfo& i) {
         EXPECT_EQ(i.rescaleIntercept, -1024.0f);
         EXPECT_EQ(i.rescaleSlope, 1.0f);
         EXPECT_EQ(i.repetitionTime, 500.0);
         EXPECT_EQ(i.echoTime, 12.5);
         // Taken from the file itself; the test passes no series id and no lookup function that
         // could supply it.
         EXPECT_EQ(i.seriesInstanceCount, 42);
     }},
    {"monochrome1", [](DcmDataset& d) { put(d, DCM_PhotometricInterpretation, "MONOCHROME1"); },
     [](const DcmImageInfo& i) { EXPECT_TRUE(i.monochrome1); }},
    {"monochrome2", [](DcmDataset& d) { put(d, DCM_PhotometricInterpretation, "MONOCHROME2"); },
     [](const DcmImageInfo& i) { EXPECT_FALSE(i.monochrome1); }},
    {"firstFrameOfTheFunctionalGroups",
     [](DcmDataset& d) {
         put(d, DCM_NumberOfFrames, "2");
         DcmItem* item = nullptr;
         // Creates the sequence and its first item, which the dataset owns. The attributes are
         // then put directly into that item.
         d.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, item, 0);
         item->putAndInsertString(DCM_PixelSpacing, "0.3\\0.4");
         item->putAndInsertString(DCM_WindowCenter, "50");
         item->putAndInsertString(DCM_WindowWidth, "350");
     },
     [](const DcmImageInfo& i) {
         // The pair is expected in the opposite order to the file's, unlike the top-level spacing
         // in the first case.
         EXPECT_EQ(i.firstFrameInfo.pixelSpacing, (std::array<double, 2>{0.4, 0.3}));
         EXPECT_EQ(i.firstFrameInfo.windowCenter, 50.0f);
         // The top level has no window of its own here, so the first frame's takes its place.
         EXPECT_EQ(i.windowCenter, 50.0f);
         EXPECT_EQ(i.windowWidth, 351.0f);  // the first frame's 350, plus one as every default window
     }},
};

class ImageInfoReaderTest : public testing::TestWithParam<InfoCase> { };

}  // namespace

TEST_P(ImageInfoReaderTest, ReadsTheFactsOfTheTopLevel)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(ct16());
    GetParam().edit(*dataset);
    DcmImageInfo info;
    // Without a series id and with an empty function there is no index to ask, so the facts can
    // come only from the dataset.
    ASSERT_TRUE(ImageInfoReader::read(*dataset, info, std::nullopt, {}));
    GetParam().check(info);
}

INSTANTIATE_TEST_SUITE_P(Attributes, ImageInfoReaderTest, testing::ValuesIn(infoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageInfoReaderCountTest, TheSeriesCountComesFromTheIndexWhenTheFileHasNone)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(ct16());
    DcmImageInfo info;
    int askedFor = 0;
    // The generated dataset has no instance count, so the reader must call this function with the
    // id it was given, 17, and use the answer.
    ASSERT_TRUE(ImageInfoReader::read(*dataset, info, 17, [&](int seriesId) {
        askedFor = seriesId;
        return std::optional<int>(5);
    }));
    EXPECT_EQ(askedFor, 17);
    EXPECT_EQ(info.seriesInstanceCount, 5);
}

TEST(ImageInfoReaderCountTest, WithoutModalityNothingElseIsRead)
{
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(ct16());
    // remove() only detaches the element and hands it to the caller, who has to delete it.
    delete dataset->remove(DCM_Modality);
    LogCapture log;
    DcmImageInfo info;
    EXPECT_FALSE(ImageInfoReader::read(*dataset, info, std::nullopt, {}));
    // The dataset does have rows; zero shows that reading stopped before them.
    EXPECT_EQ(info.rows, 0);
    EXPECT_TRUE(log.contains("loadObjectImageInfo: Cannot read modality. Status = "));
}

TEST(MemoryCheckTest, AFrameNeedsItsBytesPlusOneGibibyteOfAvailableMemory)
{
    DcmImageInfo info;
    info.rows = 512;
    info.columns = 512;
    info.bitsAllocated = 16;
    info.samplesPerPixel = 1;
    // 512 x 512 x 2 bytes plus 2^30. Exactly this much is enough, and one byte less is not.
    const quint64 needed = 524288 + 1073741824ull;
    EXPECT_TRUE(info.hasMemoryForFrame(needed));
    EXPECT_FALSE(info.hasMemoryForFrame(needed - 1));
    // An unknown amount of available memory counts as too little.
    EXPECT_FALSE(info.hasMemoryForFrame(std::nullopt));
    // Together with three samples of 16 bits this needs 25769017350 bytes, which signed 32-bit
    // arithmetic would wrap to -786426.
    info.rows = info.columns = 65535;
    info.samplesPerPixel = 3;
    // The cast makes the shift 64 bits wide; 2 GiB does not fit a signed 32-bit int.
    EXPECT_FALSE(info.hasMemoryForFrame(quint64(2) << 30)) << "a huge frame must not wrap to a small need";
}
