/*
 * Stores images with one bit a sample in a DICOM server and checks that DICOMweb and WADO-URI
 * requests give their frames back, as packed bits and as pictures. Each such image is a size plus
 * a pattern function, and that one function both fills the stored pixel data and predicts the
 * answers. The fixture writes every object to a file and sends it before the tests ask for it by
 * fixed UIDs. The tests are mostly tables of requests, walked by checkEachCase, whose lambda
 * compares one answer with its row. A further 16-bit RGB object covers the refusal of pictures.
 */
#include "WadoStoredObjectsTest.h"
#include "dimse/DcmtkTool.h"

#include "support/DrawnFrames.h"
#include "support/PixelImages.h"
#include "support/TestPaths.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PixelImages::BitPattern;

// An image of one bit a sample as the test stores it.
struct SingleBitImage {
    Uint16 rows;
    Uint16 columns;
    int frames;
    // Called with frame, row and column, all counted from 0, and true where the sample is 1.
    // Request paths count frames from 1, so /frames/3 is checked against frame 2 here.
    BitPattern pattern;
};

// A segmentation of 512 x 512 whose top right quarter is set.
const SingleBitImage singleBitSegmentation{512, 512, 1,
                                           [](int, int row, int column) { return row < 256 && column >= 256; }};
// Three frames of 5 x 7 = 35 bits, so that frames 2 and 3 start inside a byte: the left three
// columns, the bottom two rows, a checkerboard.
const SingleBitImage singleBitSmallFrames{
    5, 7, 3, [](int frame, int row, int column) {
        // The frames differ, so an answer with the wrong frame fails. Stored one after another
        // without padding, the second starts at bit 35 (byte 4, bit 3) and the third at bit 70
        // (byte 8, bit 6); a reader that rounds to whole bytes gets shifted pictures.
        return frame == 0 ? column < 3 : frame == 1 ? row >= 3 : (row + column) % 2 == 0;
    }};

// These paths repeat the UIDs that storeFixtures() and store() assign: the instance UID is the
// series UID with ".1" added. Change them together.
const QString singleBitSeg = QStringLiteral("/studies/1.2.9/series/1.2.9.1/instances/1.2.9.1.1");
const QString singleBitMultiFrame = QStringLiteral("/studies/1.2.9/series/1.2.9.2/instances/1.2.9.2.1");
// The WADO-URI form names the same object by query parameters. It already holds the "?", so the
// cases append their own parameters with "&".
const QString singleBitSegUri
    = QStringLiteral("/?requestType=WADO&studyUID=1.2.9&seriesUID=1.2.9.1&objectUID=1.2.9.1.1");
const QString singleBitMultiFrameUri
    = QStringLiteral("/?requestType=WADO&studyUID=1.2.9&seriesUID=1.2.9.2&objectUID=1.2.9.2.1");
const QString singleBitJpegType = QStringLiteral("image/jpeg");
const QString singleBitPngType = QStringLiteral("image/png");
const QString singleBitAcceptJpeg = QStringLiteral("Accept: image/jpeg");
const QString singleBitAcceptPng = QStringLiteral("Accept: image/png");
const QString singleBitPartsPng = QStringLiteral("Accept: multipart/related; type=\"image/png\"");
const QString singleBitOctets = QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"");

// Checks a picture of one frame, scaled with its aspect ratio kept and centred on black: white (170
// and up) where the frame's sample is 1, black (85 and down) where it is 0 and on the bands around
// the frame.
void expectSingleBitFrame(const QImage& picture, const SingleBitImage& image, int frame, const std::string& label)
{
    // The tolerance of 85 gives the two limits: 255 - 85 = 170 for white and 0 + 85 = 85 for
    // black. This leaves room for JPEG loss, while a grey in between fails either way. QSize takes
    // the width first, hence columns before rows.
    DrawnFrames::expectFrame(
        picture, QSize(image.columns, image.rows),
        [&image, frame](int row, int column) { return image.pattern(frame, row, column) ? 255 : 0; }, 85,
        label + " frame " + std::to_string(frame));
}

// The study 1.2.9 of the two images of one bit a sample, each in a series of its own: a
// segmentation and a multi-frame secondary capture; then, in a third series, an image of 16-bit
// RGB samples, which the server does not draw.
class WadoSingleBitTest : public WadoStoredObjectsTest {
protected:
    // A fatal assertion inside store() only returns from store(). The wrapping macro makes it end
    // this method too, so that no later object is stored after a failure.
    void storeFixtures() override
    {
        // Only the top right quarter of this image is set, so a picture that is transposed,
        // mirrored or inverted does not match the pattern.
        ASSERT_NO_FATAL_FAILURE(store(singleBitSegmentation, UID_SegmentationStorage, "SEG", "1.2.9.1"));
        ASSERT_NO_FATAL_FAILURE(
            store(singleBitSmallFrames, UID_MultiframeSingleBitSecondaryCaptureImageStorage, "OT", "1.2.9.2"));
        // No sample depth is set here, so it is whatever PixelImages gives by default. The refusal
        // test relies on that being 16 bits: it expects 384 bytes for the frame.
        PixelImages::Shape deepColour;
        deepColour.rows = 8;
        deepColour.columns = 8;
        deepColour.samples = 3;
        deepColour.photometric = "RGB";
        ASSERT_NO_FATAL_FAILURE(store(PixelImages::make(deepColour), "1.2.9.3"));
    }

    void store(const SingleBitImage& image, const char* sopClassUid, const char* modality, const char* seriesUid)
    {
        PixelImages::Shape shape;
        shape.rows = image.rows;
        shape.columns = image.columns;
        shape.frames = image.frames;
        shape.sopClassUid = sopClassUid;
        shape.modality = modality;
        // Needs no ASSERT_NO_FATAL_FAILURE because nothing follows it; the macro around the outer
        // call in storeFixtures() still sees the failure.
        store(PixelImages::singleBit(shape, image.pattern), seriesUid);
    }

    void store(std::unique_ptr<DcmDataset> dataset, const char* seriesUid)
    {
        // Gives the object the identity that the request paths use. With one object per series,
        // ".1" is enough to keep the instance UIDs distinct.
        dataset->putAndInsertString(DCM_SOPInstanceUID, (std::string(seriesUid) + ".1").c_str());
        dataset->putAndInsertString(DCM_PatientID, "P9");
        dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.9");
        dataset->putAndInsertString(DCM_SeriesInstanceUID, seriesUid);
        dataset->putAndInsertString(DCM_SeriesNumber, seriesUid + 6);
        const QString path = dir.filePath(QLatin1String(seriesUid) + QStringLiteral(".dcm"));
        DcmFileFormat file(dataset.release());
        // The file must be complete before storeFile() sends it. Explicit VR little endian is also
        // the transfer syntax that the raw frame test expects in the content type of its parts.
        // ASSERT_TRUE returns without a value, so this method has to stay void.
        ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        // Only the object's own SOP class: the default list of storescu has no segmentation.
        ASSERT_NO_FATAL_FAILURE(storeFile(path, QStringLiteral("-R")));
    }
};

// What a picture case shows: a frame of one of the images.
struct SingleBitShown {
    // Points at one of the constants above, which outlive the case tables.
    const SingleBitImage* image;
    int frame;
};

}  // namespace

// pydicom, an independent reader, sees in the stored files the frames the tests expect, so that
// what the server sends is checked against the standard's packing and not only against itself.
TEST_P(WadoSingleBitTest, StoredFramesReadAsTheirPatternsWithAnIndependentReader)
{
    const QString script
        = QString::fromLatin1(TestPaths::sourceDir) + QStringLiteral("/tests/dicomweb/single_bit_frames.py");
    // The first element spells out its pair type because the type of the list is deduced from it;
    // the second, a bare braced list, is then converted to the same type.
    for (const auto& [uid, image] :
         {std::pair<QString, const SingleBitImage*>{QStringLiteral("1.2.9.1.1"), &singleBitSegmentation},
          {QStringLiteral("1.2.9.2.1"), &singleBitSmallFrames}}) {
        const ToolResult result = runTool(QStringLiteral("/usr/bin/python3"), {script, storedFile(uid)});
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
        // Skipping empty parts drops the piece after a final newline, which would otherwise count
        // as an extra frame.
        const QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The script is expected to print one line per frame. The count is asserted first because
        // lines.at(frame) below needs that many entries.
        ASSERT_EQ(lines.size(), image->frames) << uid.toStdString();
        for (int frame = 0; frame < image->frames; ++frame) {
            // A frame's line holds its samples row by row without separators: 35 characters for a
            // small frame, 262144 for the segmentation.
            QString expected;
            for (int row = 0; row < image->rows; ++row) {
                for (int column = 0; column < image->columns; ++column)
                    expected += image->pattern(frame, row, column) ? QLatin1Char('1') : QLatin1Char('0');
            }
            EXPECT_EQ(lines.at(frame), expected) << uid.toStdString() << " frame " << frame;
        }
    }
}

// Frames retrieved as native samples: each frame's own bits from bit 0 of its first byte, the last
// byte padded with zero bits, one part per frame.
TEST_P(WadoSingleBitTest, RawFramesComeEachFromItsOwnBit)
{
    // 1.2.840.10008.1.2.1 is explicit VR little endian, the syntax in which store() saves the
    // files.
    const QString nativeType = QStringLiteral("application/octet-stream; transfer-syntax=1.2.840.10008.1.2.1");
    struct Case {
        QString path;
        QString accept;
        int status;
        QVector<SingleBitShown> parts;
    };
    // Parts are expected in the order asked, and a frame asked for twice comes twice. The images
    // have no frame 4, so "2,4" expects status 206 with frame 2 alone.
    const std::vector<Case> cases{
        {singleBitSeg + QStringLiteral("/frames/1"), singleBitOctets, 200, {{&singleBitSegmentation, 0}}},
        {singleBitMultiFrame + QStringLiteral("/frames/1,2,3"),
         singleBitOctets,
         200,
         {{&singleBitSmallFrames, 0}, {&singleBitSmallFrames, 1}, {&singleBitSmallFrames, 2}}},
        {singleBitMultiFrame + QStringLiteral("/frames/3"), singleBitOctets, 200, {{&singleBitSmallFrames, 2}}},
        {singleBitMultiFrame + QStringLiteral("/frames/2,2"),
         QStringLiteral("Accept:"),
         200,
         {{&singleBitSmallFrames, 1}, {&singleBitSmallFrames, 1}}},
        {singleBitMultiFrame + QStringLiteral("/frames/2,4"), singleBitOctets, 206, {{&singleBitSmallFrames, 1}}},
    };
    checkEachCase(cases, [&nativeType](const Case& c, const HttpAnswer& answer, const std::string& label) {
        EXPECT_EQ(answer.status, c.status) << label;
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok) << label;
        // Fatal, because the loop indexes both lists with the same i. An ASSERT in this lambda
        // leaves only the lambda, that is, the case at hand.
        ASSERT_EQ(parts.parts.size(), c.parts.size()) << label;
        for (int i = 0; i < c.parts.size(); ++i) {
            const SingleBitShown& shown = c.parts.at(i);
            // Packs the one frame afresh from bit 0. A small frame takes 35 bits, so 5 bytes with
            // 5 bits of padding. The first byte of frame 0 is 0x87: bits 0 to 2 are the left three
            // columns of row 0, and bit 7 is already column 0 of row 1.
            const QByteArray expected = PixelImages::singleBitFrame(shown.image->rows, shown.image->columns,
                                                                    shown.frame, shown.image->pattern);
            EXPECT_EQ(Http::Headers::value(parts.parts.at(i).headers, QStringLiteral("content-type")), nativeType)
                << label;
            // Compared as hex so that a mismatch prints as readable text.
            EXPECT_EQ(parts.parts.at(i).data.toHex(), expected.toHex()) << label << " part " << i;
        }
    });
}

// Every picture route draws the frames: 0 black, 1 white, at the asked size.
TEST_P(WadoSingleBitTest, EveryPictureRouteDrawsTheFramesBlackAndWhite)
{
    struct Case {
        QString path;
        QString accept;
        QString type;  // of the picture or of each part
        QSize size;
        QVector<SingleBitShown> shown;  // more than one: a multipart answer
        // Rows that leave the status out expect 200; only the row for the whole study sets
        // another.
        int status = 200;
    };
    // The size expected of thumbnails and also of /rendered without a viewport. A 7 x 5 frame
    // scaled to 150 wide is about 107 high, which leaves black bands of some 21 rows above and
    // below.
    const QSize thumbnail(150, 150);
    const QSize segSize(512, 512);
    // Width first: 7 columns by 5 rows, the stored size, expected for viewport=0,1 and for
    // WADO-URI requests without rows and columns.
    const QSize smallSize(7, 5);
    // Thumbnails of a study, series or instance expect the first frame of its first image, and so
    // does WADO-URI without frameNumber. /rendered on a multi-frame object expects every frame,
    // one per part, even where Accept names a plain image type.
    const std::vector<Case> cases{
        {singleBitSeg + QStringLiteral("/thumbnail"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSegmentation, 0}}},
        {singleBitSeg + QStringLiteral("/thumbnail"),
         singleBitAcceptPng,
         singleBitPngType,
         thumbnail,
         {{&singleBitSegmentation, 0}}},
        {singleBitSeg + QStringLiteral("/rendered"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSegmentation, 0}}},
        {singleBitSeg + QStringLiteral("/rendered?viewport=0,1"),
         singleBitAcceptPng,
         singleBitPngType,
         segSize,
         {{&singleBitSegmentation, 0}}},
        {singleBitSeg + QStringLiteral("/frames/1/rendered"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSegmentation, 0}}},
        {singleBitSeg + QStringLiteral("/frames/1/thumbnail"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSegmentation, 0}}},
        {QStringLiteral("/studies/1.2.9/thumbnail"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSegmentation, 0}}},
        {QStringLiteral("/studies/1.2.9/series/1.2.9.2/thumbnail"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSmallFrames, 0}}},
        {singleBitMultiFrame + QStringLiteral("/thumbnail"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSmallFrames, 0}}},
        {singleBitMultiFrame + QStringLiteral("/frames/2/thumbnail"),
         singleBitAcceptPng,
         singleBitPngType,
         thumbnail,
         {{&singleBitSmallFrames, 1}}},
        {singleBitMultiFrame + QStringLiteral("/frames/3/thumbnail"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSmallFrames, 2}}},
        {singleBitMultiFrame + QStringLiteral("/frames/3/rendered?viewport=0,1"),
         singleBitAcceptPng,
         singleBitPngType,
         smallSize,
         {{&singleBitSmallFrames, 2}}},
        {singleBitMultiFrame + QStringLiteral("/frames/2,3/rendered?viewport=0,1"),
         singleBitPartsPng,
         singleBitPngType,
         smallSize,
         {{&singleBitSmallFrames, 1}, {&singleBitSmallFrames, 2}}},
        {singleBitMultiFrame + QStringLiteral("/rendered?viewport=0,1"),
         singleBitPartsPng,
         singleBitPngType,
         smallSize,
         {{&singleBitSmallFrames, 0}, {&singleBitSmallFrames, 1}, {&singleBitSmallFrames, 2}}},
        {singleBitMultiFrame + QStringLiteral("/rendered"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSmallFrames, 0}, {&singleBitSmallFrames, 1}, {&singleBitSmallFrames, 2}}},
        {QStringLiteral("/studies/1.2.9/series/1.2.9.2/rendered?viewport=300,200"),
         singleBitAcceptPng,
         singleBitPngType,
         QSize(200, 300),
         {{&singleBitSmallFrames, 0}, {&singleBitSmallFrames, 1}, {&singleBitSmallFrames, 2}}},
        {QStringLiteral("/studies/1.2.9/rendered"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSegmentation, 0},
          {&singleBitSmallFrames, 0},
          {&singleBitSmallFrames, 1},
          {&singleBitSmallFrames, 2}},
         206},  // the 16-bit RGB frame is not drawn
        {singleBitSegUri + QStringLiteral("&contentType=image/jpeg"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         segSize,
         {{&singleBitSegmentation, 0}}},
        {singleBitSegUri + QStringLiteral("&contentType=image/png&rows=100&columns=100"),
         QStringLiteral("Accept: */*"),
         singleBitPngType,
         QSize(100, 100),
         {{&singleBitSegmentation, 0}}},
        {singleBitMultiFrameUri + QStringLiteral("&contentType=image/png"),
         QStringLiteral("Accept: */*"),
         singleBitPngType,
         smallSize,
         {{&singleBitSmallFrames, 0}}},
        {singleBitMultiFrameUri + QStringLiteral("&contentType=image/png&frameNumber=2"),
         QStringLiteral("Accept: */*"),
         singleBitPngType,
         smallSize,
         {{&singleBitSmallFrames, 1}}},
        {singleBitMultiFrameUri + QStringLiteral("&contentType=image/jpeg&frameNumber=3&rows=150&columns=150"),
         singleBitAcceptJpeg,
         singleBitJpegType,
         thumbnail,
         {{&singleBitSmallFrames, 2}}},
    };
    checkEachCase(cases, [](const Case& c, const HttpAnswer& answer, const std::string& label) {
        // The start of the body goes into the message because a refused request may carry its
        // reason there; the cut keeps a whole picture out of the log.
        EXPECT_EQ(answer.status, c.status) << label << " " << answer.body.left(200).toStdString();
        QVector<Http::MultipartPart> pictures;
        // The number of expected pictures decides how the answer is read. A single picture is the
        // body itself and is wrapped as one part with the answer's content type, so that the loop
        // below checks both forms alike.
        if (c.shown.size() > 1) {
            const Http::MultipartParser::Result parts = partsOf(answer);
            ASSERT_TRUE(parts.ok) << label;
            pictures = parts.parts;
        } else {
            Http::MultipartPart whole;
            Http::Headers::add(whole.headers, QStringLiteral("content-type"),
                               answer.header(QStringLiteral("content-type")));
            whole.data = answer.body;
            pictures.append(whole);
        }
        ASSERT_EQ(pictures.size(), c.shown.size()) << label;
        for (int i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(Http::Headers::value(pictures.at(i).headers, QStringLiteral("content-type")), c.type) << label;
            const QImage picture = QImage::fromData(pictures.at(i).data);
            // Data that cannot be decoded gives a null image of size 0 x 0, so this also stops
            // before the pixels of a missing picture are looked at.
            ASSERT_EQ(picture.size(), c.size) << label << " part " << i;
            expectSingleBitFrame(picture, *c.shown.at(i).image, c.shown.at(i).frame, label);
        }
    });
}

// A picture of samples in a layout the server doesn't draw is refused with the reason, not failed
// with an empty answer; the frames themselves are still served.
TEST_P(WadoSingleBitTest, PicturesOfALayoutNotDrawnAreRefusedWithAReason)
{
    const QString deepColour = QStringLiteral("/studies/1.2.9/series/1.2.9.3/instances/1.2.9.3.1");
    struct Case {
        QString path;
        QString accept;
        int status;
    };
    // The refusal is expected at instance, frame and series level and through WADO-URI. The last
    // row asks for the same frame as raw samples and expects 200, which shows that the object is
    // stored and only drawing it is refused.
    const std::vector<Case> cases{
        {deepColour + QStringLiteral("/thumbnail"), singleBitAcceptJpeg, 406},
        {deepColour + QStringLiteral("/rendered"), singleBitAcceptPng, 406},
        {deepColour + QStringLiteral("/frames/1/rendered"), singleBitAcceptJpeg, 406},
        {deepColour + QStringLiteral("/frames/1/thumbnail"), singleBitAcceptJpeg, 406},
        {QStringLiteral("/studies/1.2.9/series/1.2.9.3/thumbnail"), singleBitAcceptJpeg, 406},
        {QStringLiteral("/studies/1.2.9/series/1.2.9.3/rendered"), singleBitAcceptJpeg, 406},
        {QStringLiteral(
             "/?requestType=WADO&studyUID=1.2.9&seriesUID=1.2.9.3&objectUID=1.2.9.3.1&contentType=image/jpeg"),
         singleBitAcceptJpeg, 406},
        {deepColour + QStringLiteral("/frames/1"), singleBitOctets, 200},
    };
    checkEachCase(cases, [](const Case& c, const HttpAnswer& answer, const std::string& label) {
        EXPECT_EQ(answer.status, c.status) << label;
        if (c.status == 406) {
            EXPECT_TRUE(answer.body.contains("sample layout this server does not draw")) << label;
            // A refusal has no parts to parse; what follows is for the raw frame alone.
            return;
        }
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok && parts.parts.size() == 1) << label;
        // 8 rows x 8 columns x 3 samples x 2 bytes = 384 bytes, the frame at its full depth.
        EXPECT_EQ(parts.parts.first().data.size(), 8 * 8 * 3 * 2) << label;
    });
}

// TEST_P only defines the test bodies; they run once this line supplies the parameters, so each
// test above runs for both dialects.
INSTANTIATE_FOR_BOTH_DIALECTS(WadoSingleBitTest);
