/*
 * Builds three-frame grayscale objects, keeps a copy of each frame's native bytes, compresses and
 * stores the objects, then asks the frames endpoint for them as octet streams. The fixture step
 * fills a map from SOP Instance UID to native frames, and the test compares every returned part
 * with that map. Frame numbers in the URL count from 1 while the kept frames are indexed from 0.
 * The table of compressed objects drives both halves, so a new row is stored and requested without
 * further code.
 */
#include "WadoStoredObjectsTest.h"

#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

const QString wadoFramesOctets = QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"");
// Compared with each part's Content-Type as a whole string, so the spacing and the parameter's
// form count too.
const QString wadoFramesNativeType = QStringLiteral("application/octet-stream; transfer-syntax=")
    + QLatin1String(UID_LittleEndianExplicitTransferSyntax);

// One multi-frame object of the study 1.2.10, each in a series of its own and a compressed syntax.
struct CompressedFrames {
    const char* sopInstanceUid;
    const char* seriesUid;
    // Also sets the bits stored and picks the SOP class: 8 takes the byte class, any other value
    // the word class.
    Uint16 bitsAllocated;
    E_TransferSyntax stored;
    const char* proposal;  // the storescu option that proposes the stored syntax
};

// Each row's last two fields must agree: the file is saved in the stored syntax and sent with the
// option that proposes it.
const std::vector<CompressedFrames> compressedFrames{
    {"1.2.10.1.1", "1.2.10.1", 16, EXS_JPEGLSLossless, "-xt"},
    {"1.2.10.2.1", "1.2.10.2", 8, EXS_RLELossless, "-xr"},
    {"1.2.10.3.1", "1.2.10.3", 16, EXS_JPEG2000LosslessOnly, "-xv"},
};

constexpr int wadoFramesCount = 3;

// Three-frame monochrome objects stored compressed; their frames as they were before compression.
class WadoFramesTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        for (const CompressedFrames& object : compressedFrames) {
            PixelImages::Shape shape;
            shape.bitsAllocated = object.bitsAllocated;
            shape.bitsStored = object.bitsAllocated;
            shape.frames = wadoFramesCount;
            shape.sopClassUid = object.bitsAllocated == 8 ? UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage
                                                          : UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage;
            std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
            dataset->putAndInsertString(DCM_SOPInstanceUID, object.sopInstanceUid);
            dataset->putAndInsertString(DCM_PatientID, "P10");
            dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.10");
            dataset->putAndInsertString(DCM_SeriesInstanceUID, object.seriesUid);
            // The native bytes have to be taken before the conversion below, which compresses this
            // same dataset in place.
            const std::vector<Uint8> native = PixelImages::nativeBytes(*dataset);
            // Frames are equally long and lie back to back, so frame i starts at i * frameBytes;
            // the third starts at 2 * frameBytes.
            const size_t frameBytes = native.size() / wadoFramesCount;
            for (int i = 0; i < wadoFramesCount; ++i)
                frames[object.sopInstanceUid].append(
                    QByteArray(reinterpret_cast<const char*>(native.data()) + frameBytes * size_t(i), int(frameBytes)));
            ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, object.stored).good()) << object.sopInstanceUid;
            const QString path = dir.filePath(QLatin1String(object.sopInstanceUid) + QStringLiteral(".dcm"));
            // DcmFileFormat copies the dataset by default, so the unique_ptr keeps ownership of
            // its own.
            DcmFileFormat file(dataset.get());
            ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), object.stored).good());
            ASSERT_NO_FATAL_FAILURE(storeFile(path, QLatin1String(object.proposal)));
        }
    }

    // The numbers go into the path as given, a comma-separated list such as "1,3".
    static QString framesPath(const CompressedFrames& object, const QString& numbers)
    {
        return QStringLiteral("/studies/1.2.10/series/%1/instances/%2/frames/%3")
            .arg(QLatin1String(object.seriesUid), QLatin1String(object.sopInstanceUid), numbers);
    }

    std::map<std::string, QVector<QByteArray>> frames;
};

}  // namespace

// Asked for native samples, each listed frame of a compressed object comes decoded, exactly as it
// was before compression, whichever frames and in whatever order the list names them.
TEST_P(WadoFramesTest, FramesOfCompressedObjectsComeDecodedOneByOne)
{
    struct Case {
        QString numbers;
        int status;
        QVector<int> expected;  // frame indexes from 0
    };
    // With three frames stored, "3,4" names one that doesn't exist: the answer is 206 with frame 3
    // alone, index 2. A repeated number is answered each time, so "2,2" gives two equal parts.
    const std::vector<Case> cases{
        {QStringLiteral("2"), 200, {1}},   {QStringLiteral("3"), 200, {2}},      {QStringLiteral("1,3"), 200, {0, 2}},
        {QStringLiteral("3,4"), 206, {2}}, {QStringLiteral("2,2"), 200, {1, 1}},
    };
    // Naming no transfer syntax must give the same answer as naming Explicit VR Little Endian.
    const QStringList accepts{wadoFramesOctets,
                              wadoFramesOctets + QStringLiteral("; transfer-syntax=")
                                  + QLatin1String(UID_LittleEndianExplicitTransferSyntax)};
    for (const CompressedFrames& object : compressedFrames) {
        const QVector<QByteArray>& original = frames.at(object.sopInstanceUid);
        for (const Case& c : cases) {
            for (const QString& accept : accepts) {
                const std::string label = std::string(object.sopInstanceUid) + " frames " + c.numbers.toStdString()
                    + " " + accept.toStdString();
                const HttpAnswer answer = get(framesPath(object, c.numbers), {accept});
                EXPECT_EQ(answer.status, c.status) << label;
                const Http::MultipartParser::Result parts = partsOf(answer);
                ASSERT_TRUE(parts.ok) << label << ": " << parts.error.toStdString();
                // Stops here on a wrong count, since the loop indexes the expected list by part
                // number.
                ASSERT_EQ(parts.parts.size(), c.expected.size()) << label;
                for (int i = 0; i < parts.parts.size(); ++i) {
                    EXPECT_EQ(Http::Headers::value(parts.parts.at(i).headers, QStringLiteral("content-type")),
                              wadoFramesNativeType)
                        << label;
                    // Parts must follow the order of the list: for "1,3", part 1 is checked
                    // against original frame index 2. A mismatch prints the label and part number
                    // rather than the pixel bytes.
                    EXPECT_TRUE(parts.parts.at(i).data == original.at(c.expected.at(i))) << label << " part " << i;
                }
            }
        }
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(WadoFramesTest);
