#include "WadoStoredObjectsTest.h"
#include "dimse/DcmtkTool.h"

#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/DrawnFrames.h"
#include "support/PixelImages.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString study = QStringLiteral("/studies/1.2.8");
const QString ct = QStringLiteral("/studies/1.2.8/series/1.2.8.1/instances/1.2.8.1.1");
const QString native = QStringLiteral("/studies/1.2.8/series/1.2.8.2/instances/1.2.8.2.1");
const QString jpeg = QStringLiteral("/studies/1.2.8/series/1.2.8.3/instances/1.2.8.3.1");
const QString report = QStringLiteral("/studies/1.2.8/series/1.2.8.4/instances/1.2.8.4.1");
const QString ctWadoUri = QStringLiteral("/?requestType=WADO&studyUID=1.2.8&seriesUID=1.2.8.1&objectUID=1.2.8.1.1");
const QString octets = QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"");
const QString anyJpeg = QStringLiteral("Accept: image/jpeg");

constexpr Uint16 ctRows = 128;
constexpr Uint16 ctColumns = 256;

// The CT's value in column c (every row): c * 4 - 512, so a window of centre 0 and width 1024
// shows grey c at column c.
std::unique_ptr<DcmDataset> rampCt()
{
    auto dataset = TestDatasets::image({UID_CTImageStorage, "CT", ctRows, ctColumns}, "1.2.8.1.1");
    std::vector<Uint16> pixels(size_t(ctRows) * ctColumns);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16(Sint16(int(i % ctColumns) * 4 - 512));
    dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    dataset->putAndInsertUint16(DCM_BitsStored, 16);
    dataset->putAndInsertUint16(DCM_HighBit, 15);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 1);
    dataset->putAndInsertString(DCM_RescaleIntercept, "0");
    dataset->putAndInsertString(DCM_RescaleSlope, "1");
    dataset->putAndInsertString(DCM_WindowCenter, "40");
    dataset->putAndInsertString(DCM_WindowWidth, "400");
    dataset->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    dataset->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\10");
    dataset->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    dataset->putAndInsertString(DCM_SliceThickness, "1");
    return dataset;
}

std::unique_ptr<DcmDataset> twoFrameJpeg()
{
    PixelImages::Shape shape;
    shape.bitsAllocated = 8;
    shape.bitsStored = 8;
    shape.frames = 2;
    shape.sopClassUid = UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage;
    auto dataset = PixelImages::make(shape);
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.8.3.1");
    dataset->putAndInsertString(DCM_PatientID, "P8");
    return dataset;
}

std::unique_ptr<DcmDataset> textReport()
{
    auto dataset = TestDatasets::image({UID_BasicTextSRStorage, "SR"}, "1.2.8.4.1");
    for (const DcmTagKey& tag : {DCM_PixelData, DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_BitsStored, DCM_HighBit,
                                 DCM_PixelRepresentation, DCM_SamplesPerPixel, DCM_PhotometricInterpretation})
        dataset->findAndDeleteElement(tag);
    return dataset;
}

std::vector<QByteArray> fragmentsOf(const QString& path)
{
    DcmFileFormat file;
    std::vector<QByteArray> fragments;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return fragments;
    DcmElement* element = nullptr;
    file.getDataset()->findAndGetElement(DCM_PixelData, element);
    auto* pixels = dynamic_cast<DcmPixelData*>(element);
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    DcmPixelSequence* sequence = nullptr;
    if (!pixels)
        return fragments;
    pixels->getOriginalRepresentationKey(syntax, parameter);
    if (pixels->getEncapsulatedRepresentation(syntax, parameter, sequence).bad())
        return fragments;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        sequence->getItem(item, i);
        item->getUint8Array(bytes);
        fragments.emplace_back(reinterpret_cast<const char*>(bytes), int(item->getLength()));
    }
    return fragments;
}

int grey(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// Study 1.2.8 stored through the store service by storescu: a single-frame CT ramp, a two-frame
// native object, a two-frame JPEG baseline object, a text report without pixels and a PDF made
// by pdf2dcm, each in a series of its own; the client at 127.0.0.3 may retrieve.
class WadoPixelRoutesTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        std::unique_ptr<DcmDataset> nativeFrames = TestDatasets::image(
            {UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage, "OT", 16, 16, 2}, "1.2.8.2.1");
        nativePixels = PixelImages::nativeBytes(*nativeFrames);
        ASSERT_NO_FATAL_FAILURE(store(rampCt(), "1.2.8.1", EXS_LittleEndianExplicit, "-xe"));
        ASSERT_NO_FATAL_FAILURE(store(std::move(nativeFrames), "1.2.8.2", EXS_LittleEndianExplicit, "-xe"));
        ASSERT_NO_FATAL_FAILURE(store(twoFrameJpeg(), "1.2.8.3", EXS_JPEGProcess1, "-xy"));
        ASSERT_NO_FATAL_FAILURE(store(textReport(), "1.2.8.4", EXS_LittleEndianExplicit, "-xe"));
        ASSERT_NO_FATAL_FAILURE(storePdf());
        ASSERT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), 5);
    }

    void store(std::unique_ptr<DcmDataset> dataset, const char* seriesUid, E_TransferSyntax syntax,
               const char* proposal)
    {
        dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.8");
        dataset->putAndInsertString(DCM_SeriesInstanceUID, seriesUid);
        dataset->putAndInsertString(DCM_SeriesNumber, seriesUid + 6);
        ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, syntax).good()) << seriesUid;
        const QString path = dir.filePath(QLatin1String(seriesUid) + QStringLiteral(".dcm"));
        DcmFileFormat file(dataset.get());
        ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), syntax).good());
        ASSERT_NO_FATAL_FAILURE(storeFile(path, QLatin1String(proposal)));
    }

    // A PDF of even length (so that its value needs no padding) wrapped by pdf2dcm into the study
    // of the CT, in a series pdf2dcm makes.
    void storePdf()
    {
        pdf = QByteArrayLiteral("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
        if (pdf.size() % 2 != 0)
            pdf.append('\n');
        const QString source = dir.filePath(QStringLiteral("document.pdf"));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size());
        file.close();
        const QString wrapped = dir.filePath(QStringLiteral("pdf.dcm"));
        const ToolResult made
            = runTool(QStringLiteral("pdf2dcm"),
                      {QStringLiteral("+st"), dir.filePath(QStringLiteral("1.2.8.1.dcm")), source, wrapped});
        ASSERT_TRUE(made.finished && made.exitCode == 0) << made.output.toStdString();
        DcmFileFormat read;
        ASSERT_TRUE(read.loadFile(QFile::encodeName(wrapped).constData()).good());
        OFString series;
        OFString instance;
        read.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, series);
        read.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, instance);
        pdfQuery = QStringLiteral("studyUID=1.2.8&seriesUID=%1&objectUID=%2").arg(series.c_str(), instance.c_str());
        ASSERT_NO_FATAL_FAILURE(storeFile(wrapped, QStringLiteral("-xe")));
    }

    // The one picture of an answer, or of its only part.
    static QImage pictureOf(const HttpAnswer& answer)
    {
        if (!answer.header(QStringLiteral("content-type")).startsWith(QStringLiteral("multipart/")))
            return QImage::fromData(answer.body);
        const Http::MultipartParser::Result parts = partsOf(answer);
        return parts.ok && parts.parts.size() == 1 ? QImage::fromData(parts.parts.first().data) : QImage();
    }

    std::vector<Uint8> nativePixels;
    QByteArray pdf;
    QString pdfQuery;
};

}  // namespace

TEST_P(WadoPixelRoutesTest, FramesComeAsStoredOrCutFromTheirFragmentsOnePartEach)
{
    const QByteArray nativeBytes(reinterpret_cast<const char*>(nativePixels.data()), int(nativePixels.size()));
    const QByteArray nativeFirst = nativeBytes.left(nativeBytes.size() / 2);
    const QByteArray nativeSecond = nativeBytes.mid(nativeBytes.size() / 2);
    const std::vector<QByteArray> fragments = fragmentsOf(storedFile(QStringLiteral("1.2.8.3.1")));
    ASSERT_EQ(fragments.size(), 2u);
    const QString jpegFrames = QStringLiteral("Accept: multipart/related; type=\"image/jpeg\"");
    const QString nativeType = QStringLiteral("application/octet-stream; transfer-syntax=1.2.840.10008.1.2.1");
    const QString baselineType = QStringLiteral("image/jpeg; transfer-syntax=1.2.840.10008.1.2.4.50");
    struct Case {
        QString path;
        QString accept;
        int status;
        QVector<QByteArray> frames;
        QString partType;
    };
    const std::vector<Case> cases{
        {native + QStringLiteral("/frames/1,2"), octets, 200, {nativeFirst, nativeSecond}, nativeType},
        {native + QStringLiteral("/frames/2"), octets, 200, {nativeSecond}, nativeType},
        {native + QStringLiteral("/frames/1,1"), octets, 200, {nativeFirst, nativeFirst}, nativeType},
        {native + QStringLiteral("/frames/a,2"), octets, 200, {nativeSecond}, nativeType},
        {native + QStringLiteral("/frames/2,3"), octets, 206, {nativeSecond}, nativeType},
        {native + QStringLiteral("/frames/3"), octets, 206, {}, nativeType},
        // Without an Accept header anything is acceptable: native samples.
        {native + QStringLiteral("/frames/1"), QStringLiteral("Accept:"), 200, {nativeFirst}, nativeType},
        {jpeg + QStringLiteral("/frames/1,2"), jpegFrames, 200, {fragments[0], fragments[1]}, baselineType},
        {jpeg + QStringLiteral("/frames/2"), jpegFrames, 200, {fragments[1]}, baselineType},
        {ct + QStringLiteral("/frames/1"), octets, 200, {}, nativeType},  // one frame without Number of Frames
        {native + QStringLiteral("/frames/0"), octets, 400, {}, QString()},
        {native + QStringLiteral("/frames/2,1"), octets, 400, {}, QString()},
        {native + QStringLiteral("/frames/x"), octets, 400, {}, QString()},
        // Native samples can't be JPEG bytes.
        {jpeg + QStringLiteral("/frames/1"),
         octets + QStringLiteral("; transfer-syntax=1.2.840.10008.1.2.4.50"),
         406,
         {},
         QString()},
    };
    const std::vector<HttpAnswer> answers = getEachCase(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        const std::string label = c.path.toStdString() + " " + c.accept.toStdString();
        EXPECT_EQ(answer.status, c.status) << label;
        if (c.status >= 400) {
            EXPECT_TRUE(answer.body.isEmpty()) << label;
            continue;
        }
        // Nothing of the list: a multipart body without parts.
        if (c.status == 206 && c.frames.isEmpty()) {
            EXPECT_FALSE(answer.body.contains("content-type")) << label;
            continue;
        }
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok) << label;
        for (const Http::MultipartPart& part : parts.parts)
            EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-type")), c.partType) << label;
        if (c.path.startsWith(ct)) {
            ASSERT_EQ(parts.parts.size(), 1) << label;
            EXPECT_EQ(parts.parts.first().data.size(), int(ctRows) * ctColumns * 2) << label;
            continue;
        }
        ASSERT_EQ(parts.parts.size(), c.frames.size()) << label;
        for (int i = 0; i < c.frames.size(); ++i)
            EXPECT_TRUE(parts.parts.at(i).data == c.frames.at(i)) << label << " frame " << i;
    }
    // Asked for native samples, the JPEG frames are decoded, with or without a transfer syntax.
    for (const QString& accept : {octets, octets + QStringLiteral("; transfer-syntax=1.2.840.10008.1.2.1")}) {
        const HttpAnswer decoded = get(jpeg + QStringLiteral("/frames/2"), {accept});
        EXPECT_EQ(decoded.status, 200);
        const Http::MultipartParser::Result parts = partsOf(decoded);
        ASSERT_TRUE(parts.ok && parts.parts.size() == 1);
        EXPECT_EQ(Http::Headers::value(parts.parts.first().headers, QStringLiteral("content-type")), nativeType);
        EXPECT_EQ(parts.parts.first().data.size(), 64 * 80);
    }
}

TEST_P(WadoPixelRoutesTest, BulkDataIsServedForPixelDataOnly)
{
    struct Case {
        QString path;
        QString accept;
        int status;
        QString partType;
    };
    const std::vector<Case> cases{
        {native + QStringLiteral("/bulkdata"), octets, 200, QStringLiteral("application/octet-stream")},
        {native + QStringLiteral("/bulk/7FE00010"), octets, 200, QStringLiteral("application/octet-stream")},
        {native + QStringLiteral("/pixeldata"), QStringLiteral("Accept: image/png"), 200, QStringLiteral("image/png")},
        {native + QStringLiteral("/pixeldata"), QStringLiteral("Accept: application/dicom"), 200,
         QStringLiteral("application/octet-stream")},
        {native + QStringLiteral("/bulk/00100010"), octets, 400, QString()},  // a text element
        {native + QStringLiteral("/bulk/00091001"), octets, 404, QString()},  // absent
        {native + QStringLiteral("/bulk/7FE0"), octets, 400, QString()},
        {report + QStringLiteral("/bulkdata"), octets, 404, QString()},
        {report + QStringLiteral("/pixeldata"), octets, 404, QString()},
        // Without an Accept header anything is acceptable: the default type.
        {native + QStringLiteral("/bulkdata"), QStringLiteral("Accept:"), 200,
         QStringLiteral("application/octet-stream")},
    };
    const std::vector<HttpAnswer> answers = getEachCase(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        const std::string label = c.path.toStdString() + " " + c.accept.toStdString();
        EXPECT_EQ(answer.status, c.status) << label;
        if (c.status != 200) {
            EXPECT_TRUE(answer.body.isEmpty()) << label;
            continue;
        }
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok && parts.parts.size() == 1) << label;
        EXPECT_EQ(Http::Headers::value(parts.parts.first().headers, QStringLiteral("content-type")), c.partType)
            << label;
        EXPECT_EQ(parts.parts.first().data.size(), int(nativePixels.size())) << label;
        EXPECT_EQ(0, memcmp(parts.parts.first().data.constData(), nativePixels.data(), nativePixels.size())) << label;
    }
}

TEST_P(WadoPixelRoutesTest, ThumbnailsAreJpegsOrPngsWithThePictureCentred)
{
    for (const QString& path : {study, QStringLiteral("/studies/1.2.8/series/1.2.8.1"), ct}) {
        const HttpAnswer answer = get(path + QStringLiteral("/thumbnail"), {QStringLiteral("Accept: image/gif")});
        EXPECT_EQ(answer.status, 200) << path.toStdString();
        EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("image/jpeg"));
        EXPECT_TRUE(answer.body.startsWith("\xFF\xD8"));
        const QImage picture = QImage::fromData(answer.body);
        ASSERT_EQ(picture.size(), QSize(150, 150)) << path.toStdString();
        // The 256 x 128 CT becomes 150 x 75 in the middle: black bands above and below.
        EXPECT_LT(grey(picture, 75, 10), 16);
        EXPECT_LT(grey(picture, 75, 140), 16);
        EXPECT_GT(grey(picture, 145, 75), 200);  // right end of the ramp, above the CT's own window
        EXPECT_LT(grey(picture, 5, 75), 16);  // left end, below it
    }
    const HttpAnswer frame = get(native + QStringLiteral("/frames/2/thumbnail"), {anyJpeg});
    EXPECT_EQ(frame.status, 200);
    EXPECT_EQ(QImage::fromData(frame.body).size(), QSize(150, 150));
    EXPECT_EQ(get(native + QStringLiteral("/frames/0/thumbnail"), {anyJpeg}).status, 400);
    EXPECT_EQ(get(native + QStringLiteral("/frames/3/thumbnail"), {anyJpeg}).status, 400);
    const HttpAnswer anyType = get(ct + QStringLiteral("/thumbnail"), {QStringLiteral("Accept:")});
    EXPECT_EQ(anyType.status, 200);
    EXPECT_EQ(anyType.header(QStringLiteral("content-type")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(get(QStringLiteral("/studies/1.2.7/thumbnail"), {anyJpeg}).status, 404);
    struct Case {
        QString path;
        QString accept;
        QByteArray magic;
    };
    const QByteArray png("\x89PNG");
    const QByteArray jfif("\xFF\xD8");
    const std::vector<Case> cases{
        {study + QStringLiteral("/thumbnail"), QStringLiteral("Accept: image/png"), png},
        {study + QStringLiteral("/thumbnail"), QStringLiteral("Accept: IMAGE/PNG"), png},
        {study + QStringLiteral("/thumbnail"), QStringLiteral("Accept: image/png;q=0"), jfif},
        {study + QStringLiteral("/thumbnail"), QStringLiteral("Accept: image/jpeg;q=0"), png},
        {native + QStringLiteral("/frames/2/thumbnail"), QStringLiteral("Accept: image/png"), png},
        {ct + QStringLiteral("/rendered"), QStringLiteral("Accept: Image/Png"), png},
        {ct + QStringLiteral("/rendered"), QStringLiteral("Accept: image/png;q=0, image/gif"), jfif},
    };
    const std::vector<HttpAnswer> answers = getEachCase(cases);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string label = (cases[n].path + QLatin1Char(' ') + cases[n].accept).toStdString();
        EXPECT_EQ(answers[n].status, 200) << label;
        EXPECT_EQ(answers[n].header(QStringLiteral("content-type")),
                  cases[n].magic == png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg"))
            << label;
        EXPECT_TRUE(answers[n].body.startsWith(cases[n].magic)) << label;
    }
}

TEST_P(WadoPixelRoutesTest, RenderedFramesFollowTheWindowSizeAndType)
{
    // Centre 0 is a window like any other.
    const HttpAnswer ramp = get(ct + QStringLiteral("/rendered?window=0,1024,linear&viewport=128,256"),
                                {QStringLiteral("Accept: image/png")});
    EXPECT_EQ(ramp.status, 200);
    // One picture to a client that asked for a picture, not for multipart: the picture itself.
    EXPECT_EQ(ramp.header(QStringLiteral("content-type")), QStringLiteral("image/png"));
    const QImage picture = pictureOf(ramp);
    ASSERT_EQ(picture.size(), QSize(256, 128));
    for (int column : {0, 64, 128, 192, 255}) {
        EXPECT_NEAR(grey(picture, column, 10), column, 1) << column;
        EXPECT_NEAR(grey(picture, column, 120), column, 1) << column;
    }
    struct Case {
        QString path;
        QString accept;
        int status;
        int parts;  // 0: one picture as the whole body
        QSize size;
        QString type = QStringLiteral("image/jpeg");
    };
    const QSize thumbnailSize(150, 150);
    const QString multipartJpeg = QStringLiteral("Accept: multipart/related; type=\"image/jpeg\"");
    const std::vector<Case> cases{
        {study + QStringLiteral("/rendered"), anyJpeg, 200, 5,
         thumbnailSize},  // 1 + 2 + 2 frames; the report and the PDF have none
        {native + QStringLiteral("/rendered?viewport=300,200"), QStringLiteral("Accept: */*"), 200, 2, QSize(200, 300)},
        {native + QStringLiteral("/frames/1,2/rendered?viewport=0,200"), QStringLiteral("Accept: image/gif"), 200, 2,
         QSize(16, 16)},
        {jpeg + QStringLiteral("/frames/2/rendered"), anyJpeg, 200, 0, thumbnailSize},
        {jpeg + QStringLiteral("/frames/2/rendered"), multipartJpeg, 200, 1, thumbnailSize},
        {ct + QStringLiteral("/rendered"), multipartJpeg, 200, 1, thumbnailSize},
        {jpeg + QStringLiteral("/frames/3/rendered"), anyJpeg, 206, -1, QSize()},
        {jpeg + QStringLiteral("/frames/0/rendered"), anyJpeg, 400, -1, QSize()},
        {ct + QStringLiteral("/rendered?viewport=5000,100"), anyJpeg, 400, -1, QSize()},
        {report + QStringLiteral("/rendered"), anyJpeg, 404, -1, QSize()},
        // Without an Accept header anything is acceptable; the query's type is taken.
        {ct + QStringLiteral("/rendered?accept=image/png"), QStringLiteral("Accept:"), 200, 0, thumbnailSize,
         QStringLiteral("image/png")},
    };
    const std::vector<HttpAnswer> answers = getEachCase(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        const std::string label = c.path.toStdString() + " " + c.accept.toStdString();
        EXPECT_EQ(answer.status, c.status) << label;
        if (c.status >= 400) {
            // Only the report's refusal says why: it has no pixel data.
            EXPECT_EQ(answer.body.isEmpty(), !c.path.startsWith(report)) << label;
            continue;
        }
        if (c.parts < 0)
            continue;
        if (c.parts == 0) {
            EXPECT_EQ(answer.header(QStringLiteral("content-type")), c.type) << label;
            EXPECT_EQ(QImage::fromData(answer.body).size(), c.size) << label;
            continue;
        }
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok) << label << " " << parts.error.toStdString();
        ASSERT_EQ(parts.parts.size(), c.parts) << label;
        for (const Http::MultipartPart& part : parts.parts) {
            EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-type")), c.type) << label;
            EXPECT_EQ(QImage::fromData(part.data).size(), c.size) << label;
        }
    }
}

// PNG pictures are compressed: each is smaller than its pixels would be at one byte a pixel. The
// grey ones are written with one grey sample a pixel (PNG colour type 0).
TEST_P(WadoPixelRoutesTest, PngPicturesAreCompressedAndGreyPicturesWrittenGrey)
{
    struct Case {
        QString path;
        QString accept;
        QSize size;
    };
    const QString acceptPng = QStringLiteral("Accept: image/png");
    const std::vector<Case> cases{
        {study + QStringLiteral("/thumbnail"), acceptPng, QSize(150, 150)},
        {ct + QStringLiteral("/thumbnail?viewport=512,512"), acceptPng, QSize(512, 512)},
        {ct + QStringLiteral("/rendered"), acceptPng, QSize(150, 150)},
        {ct + QStringLiteral("/rendered?viewport=0,1"), acceptPng, QSize(256, 128)},
        {native + QStringLiteral("/frames/2/rendered?viewport=64,64"), acceptPng, QSize(64, 64)},
        {jpeg + QStringLiteral("/frames/1/thumbnail"), acceptPng, QSize(150, 150)},
        {ctWadoUri + QStringLiteral("&contentType=image/png"), QStringLiteral("Accept: */*"), QSize(256, 128)},
    };
    checkEachCase(cases, [](const Case& c, const HttpAnswer& answer, const std::string& label) {
        EXPECT_EQ(answer.status, 200) << label;
        EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("image/png")) << label;
        ASSERT_TRUE(answer.body.startsWith("\x89PNG\r\n\x1A\n") && answer.body.size() > 25) << label;
        EXPECT_EQ(QImage::fromData(answer.body).size(), c.size) << label;
        EXPECT_LT(answer.body.size(), c.size.width() * c.size.height()) << label;
        EXPECT_EQ(int(answer.body.at(25)), 0) << label << ": PNG colour type";  // grey
    });
}

// A client that refuses (q=0) every type a resource offers gets 406 saying what is offered, on
// every route that negotiates its answer's type.
TEST_P(WadoPixelRoutesTest, RefusingEveryOfferedTypeIsNotAcceptable)
{
    const QString pictures = QStringLiteral("Accept: image/png;q=0, image/jpeg;q=0");
    const QString anything = QStringLiteral("Accept: */*;q=0");
    struct Case {
        QString path;
        QString accept;
    };
    const std::vector<Case> cases{
        {study + QStringLiteral("/thumbnail"), pictures},
        {ct + QStringLiteral("/thumbnail"), pictures},
        {ct + QStringLiteral("/thumbnail"), QStringLiteral("Accept: IMAGE/*;q=0")},
        {study + QStringLiteral("/rendered"), pictures},
        {ct + QStringLiteral("/rendered"), pictures},
        {native + QStringLiteral("/frames/1/rendered"), pictures},
        {native + QStringLiteral("/frames/1/thumbnail"), pictures},
        {ct + QStringLiteral("/rendered?accept=image/png%3Bq%3D0"), QStringLiteral("Accept: image/jpeg;q=0")},
        {native + QStringLiteral("/frames/1"), anything},
        {native + QStringLiteral("/bulkdata"), QStringLiteral("Accept: application/octet-stream;q=0")},
        {native + QStringLiteral("/pixeldata"), anything},
        {ct + QStringLiteral("/metadata"),
         QStringLiteral("Accept: application/dicom+json;q=0, application/dicom+xml;q=0")},
        {study, anything},
        {QStringLiteral("/studies"), anything},
        {QStringLiteral("/workitems"), anything},
        {ctWadoUri, anything},
    };
    checkEachCase(cases, [](const Case&, const HttpAnswer& answer, const std::string& label) {
        EXPECT_EQ(answer.status, 406) << label;
        EXPECT_TRUE(answer.body.contains("every media type this resource offers")) << label;
    });
}

// Clients that close after one answer get all of it, whichever way its body is written.
TEST_P(WadoPixelRoutesTest, AnswersArriveWholeWhenTheConnectionClosesAfterThem)
{
    expectWholeWhenClosing({
        {ct + QStringLiteral("/frames/1"), octets},  // cut from the file
        {jpeg + QStringLiteral("/frames/1,2"), octets},  // decoded
        {study + QStringLiteral("/rendered"), anyJpeg},  // pictures in memory
        {native + QStringLiteral("/rendered?viewport=512,512"), anyJpeg},
        {ct + QStringLiteral("/rendered?viewport=1024,2048"), QStringLiteral("Accept: image/png")},
        {QStringLiteral("/studies/1.2.8/instances"), QStringLiteral("Accept: application/dicom+json")},  // streamed
    });
}

// An HTTP/1.0 request without Host gets URLs that lead back to this server.
TEST_P(WadoPixelRoutesTest, UrlsOfARequestWithoutHostNameTheServersOwnPort)
{
    HttpCall bare = call(ct + QStringLiteral("/metadata"),
                         {QStringLiteral("Accept: application/dicom+json"), QStringLiteral("Host:")});
    bare.options = QStringList{QStringLiteral("--http1.0")};
    const HttpAnswer metadata = send(bare);
    ASSERT_EQ(metadata.status, 200);
    const QString own = url(ct) + QStringLiteral("/bulk/7fe00010");
    EXPECT_TRUE(metadata.body.contains(own.toLatin1())) << metadata.body.left(2000).toStdString();
    EXPECT_FALSE(metadata.body.contains(":8080/"));
    EXPECT_EQ(get(own.mid(url(QString()).size()), {octets}).status, 200);
}

// Annotations are only smoke-checked: they change the picture.
TEST_P(WadoPixelRoutesTest, AnnotationsDrawOverThePicture)
{
    const auto render = [this](const QString& query) {
        return pictureOf(
            get(ct + QStringLiteral("/rendered?viewport=128,256") + query, {QStringLiteral("Accept: image/png")}));
    };
    const QImage plain = render(QString());
    ASSERT_EQ(plain.size(), QSize(256, 128));
    const QImage patient = render(QStringLiteral("&annotation=patient"));
    const QImage technique = render(QStringLiteral("&annotation=technique"));
    const QImage both = render(QStringLiteral("&annotation=patient,technique"));
    EXPECT_NE(patient, plain);
    EXPECT_NE(technique, plain);
    EXPECT_NE(technique, patient);
    EXPECT_EQ(both, plain);
    // The patient block starts at the bottom left corner.
    bool bottomLeftChanged = false;
    for (int y = 100; y < 128 && !bottomLeftChanged; ++y) {
        for (int x = 0; x < 100 && !bottomLeftChanged; ++x)
            bottomLeftChanged = patient.pixel(x, y) != plain.pixel(x, y);
    }
    EXPECT_TRUE(bottomLeftChanged);
}

TEST_P(WadoPixelRoutesTest, WadoUriAnswersTheFileAPictureOrTheDocument)
{
    const QString ctQuery = QStringLiteral("/?requestType=WADO&studyUID=1.2.8&seriesUID=1.2.8.1&objectUID=1.2.8.1.1");
    const QString nativeQuery
        = QStringLiteral("/?requestType=WADO&studyUID=1.2.8&seriesUID=1.2.8.2&objectUID=1.2.8.2.1");
    QFile stored(storedFile(QStringLiteral("1.2.8.1.1")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray storedBytes = stored.readAll();

    const HttpAnswer file = get(ctQuery, {QStringLiteral("Accept: */*")});
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header(QStringLiteral("content-type")), QStringLiteral("application/dicom"));
    EXPECT_TRUE(file.body == storedBytes);

    const HttpAnswer sized = get(ctQuery + QStringLiteral("&rows=100&columns=200"), {anyJpeg});
    EXPECT_EQ(sized.status, 200);
    EXPECT_EQ(sized.header(QStringLiteral("content-type")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(QImage::fromData(sized.body).size(), QSize(200, 100));

    const HttpAnswer document
        = get(QStringLiteral("/?requestType=WADO&") + pdfQuery, {QStringLiteral("Accept: application/pdf")});
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.header(QStringLiteral("content-type")), QStringLiteral("application/pdf"));
    EXPECT_TRUE(document.body == pdf);

    const HttpAnswer png = get(ctQuery + QStringLiteral("&accept=image/png&windowCenter=0&windowWidth=1024"),
                               {QStringLiteral("Accept: */*")});
    EXPECT_EQ(png.header(QStringLiteral("content-type")), QStringLiteral("image/png"));
    const QImage ramp = QImage::fromData(png.body);
    ASSERT_EQ(ramp.size(), QSize(256, 128));
    EXPECT_NEAR(grey(ramp, 128, 64), 128, 1);

    // "contentType" asks for a picture as "accept" does, with the size, window and frame asked for.
    struct Picture {
        QString query;
        QString type;
        QSize size;
    };
    const std::vector<Picture> pictures{
        {ctQuery + QStringLiteral("&contentType=image/jpeg"), QStringLiteral("image/jpeg"), QSize(256, 128)},
        {ctQuery + QStringLiteral("&contentType=image/png&windowCenter=0&windowWidth=1024&rows=64&columns=128"),
         QStringLiteral("image/png"), QSize(128, 64)},
        {nativeQuery + QStringLiteral("&contentType=image/jpeg&frameNumber=2"), QStringLiteral("image/jpeg"),
         QSize(16, 16)},
        {ctQuery + QStringLiteral("&contentType=application/dicom"), QStringLiteral("application/dicom"), QSize(0, 0)},
    };
    for (const Picture& p : pictures) {
        const HttpAnswer answer = get(p.query, {QStringLiteral("Accept: */*")});
        EXPECT_EQ(answer.status, 200) << p.query.toStdString();
        EXPECT_EQ(answer.header(QStringLiteral("content-type")), p.type) << p.query.toStdString();
        EXPECT_EQ(QImage::fromData(answer.body).size(), p.size) << p.query.toStdString();
    }
    const QImage windowed = QImage::fromData(get(pictures[1].query, {QStringLiteral("Accept: */*")}).body);
    EXPECT_NEAR(grey(windowed, 64, 32), 128, 2);

    struct Case {
        QString query;
        QString accept;
        int status;
    };
    const std::vector<Case> cases{
        {nativeQuery + QStringLiteral("&frameNumber=2"), anyJpeg, 200},
        {nativeQuery + QStringLiteral("&frameNumber=3"), anyJpeg, 400},
        {nativeQuery + QStringLiteral("&frameNumber=0"), anyJpeg, 400},
        {ctQuery + QStringLiteral("&windowCenter=40"), anyJpeg, 400},
        {ctQuery + QStringLiteral("&windowCenter=0&windowWidth=400"), anyJpeg, 200},
        {ctQuery + QStringLiteral("&rows=5000"), anyJpeg, 400},
        {ctQuery, QStringLiteral("Accept: application/pdf"), 400},
        // Without an Accept header anything is acceptable: the stored file.
        {ctQuery, QStringLiteral("Accept:"), 200},
        {QStringLiteral("/?requestType=wado&studyUID=1.2.8&seriesUID=1.2.8.1&objectUID=1.2.8.1.1"), anyJpeg, 400},
        {QStringLiteral("/?requestType=WADO&studyUID=1.2.8&objectUID=1.2.8.1.1"), anyJpeg, 400},
        {QStringLiteral("/?requestType=WADO&studyUID=1.2.8&seriesUID=1.2.8.2&objectUID=1.2.8.1.1"), anyJpeg, 404},
    };
    std::vector<std::pair<QString, QStringList>> requests;
    for (const Case& c : cases)
        requests.push_back({c.query, {c.accept}});
    const std::vector<HttpAnswer> answers = getEach(requests);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        EXPECT_EQ(answer.status, c.status) << c.query.toStdString() << " " << c.accept.toStdString();
        EXPECT_EQ(answer.body.isEmpty(), c.status != 200) << c.query.toStdString();
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(WadoPixelRoutesTest);

namespace {

// A grey image in a study and series of its own, whose samples show the pattern below through a
// window over the whole range of its Bits Stored; its modality values are slope × sample + intercept.
// A signed image stores each sample less half the range, and an intercept that makes up for it.
struct GreyImage {
    const char* name;
    PixelImages::Shape shape;
    const char* study;
    double slope = 1.0;
    double intercept = 0.0;
    bool isSigned = false;

    int signOffset() const { return isSigned ? 1 << (shape.bitsStored - 1) : 0; }
    bool rescaled() const { return slope != 1.0 || intercept != 0.0 || isSigned; }
    double storedIntercept() const { return intercept + slope * signOffset(); }
    bool monochrome1() const { return std::strcmp(shape.photometric, "MONOCHROME1") == 0; }
    double modalityValue(double sample) const { return slope * sample + intercept; }
    QString series() const { return QLatin1String(study) + QStringLiteral(".1"); }
    QString instance() const { return series() + QStringLiteral(".1"); }
    QString studyPath() const { return QStringLiteral("/studies/") + QLatin1String(study); }
    QString seriesPath() const { return studyPath() + QStringLiteral("/series/") + series(); }
    QString instancePath() const { return seriesPath() + QStringLiteral("/instances/") + instance(); }
    QString wadoUri() const
    {
        return QStringLiteral("/?requestType=WADO&studyUID=%1&seriesUID=%2&objectUID=%3")
            .arg(QLatin1String(study), series(), instance());
    }
};

PixelImages::Shape greyShape(const char* sopClassUid, const char* modality, Uint16 bitsAllocated, Uint16 bitsStored,
                             const char* photometric)
{
    PixelImages::Shape shape;
    shape.rows = 128;
    shape.columns = 256;
    shape.bitsAllocated = bitsAllocated;
    shape.bitsStored = bitsStored;
    shape.photometric = photometric;
    shape.sopClassUid = sopClassUid;
    shape.modality = modality;
    return shape;
}

// MONOCHROME1 images (their lowest values meant white) of every depth, an 8-bit image whose
// rescale moves its values far from its stored bytes, 16-bit images over their whole range, unsigned
// and signed, and images whose rescales have fractions.
const GreyImage greyImages[]{
    {"MONOCHROME1, 8 bits", greyShape(UID_ComputedRadiographyImageStorage, "CR", 8, 8, "MONOCHROME1"), "1.2.10.1"},
    {"MONOCHROME1, 12 of 16 bits", greyShape(UID_DigitalXRayImageStorageForPresentation, "DX", 16, 12, "MONOCHROME1"),
     "1.2.10.2"},
    {"MONOCHROME1, 1 bit", greyShape(UID_SecondaryCaptureImageStorage, "OT", 1, 1, "MONOCHROME1"), "1.2.10.3"},
    {"8 bits rescaled", greyShape(UID_SecondaryCaptureImageStorage, "OT", 8, 8, "MONOCHROME2"), "1.2.10.4", 2, -100},
    {"16 bits, full range",
     greyShape(UID_DigitalMammographyXRayImageStorageForPresentation, "MG", 16, 16, "MONOCHROME2"), "1.2.10.5"},
    {"16 bits signed, full range, slope 1.5", greyShape(UID_CTImageStorage, "CT", 16, 16, "MONOCHROME2"), "1.2.10.6",
     1.5, -0.5, true},
    {"12 of 16 bits signed, fractional rescale", greyShape(UID_MRImageStorage, "MR", 16, 12, "MONOCHROME2"), "1.2.10.7",
     0.1, -3.7, true},
    {"8 bits, slope 0.05", greyShape(UID_SecondaryCaptureImageStorage, "OT", 8, 8, "MONOCHROME2"), "1.2.10.8", 0.05},
    {"16 bits, slope 0.01", greyShape(UID_PositronEmissionTomographyImageStorage, "PT", 16, 16, "MONOCHROME2"),
     "1.2.10.9", 0.01, -100.5},
};

// What the images show as MONOCHROME2 (with one bit, the brighter four bands set).
const PixelImages::GreyPattern greyPositive = PixelImages::greyBands(128, 256);

// Study 1.2.10: the grey images, stored through the store service by storescu.
class WadoGreyPicturesTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        for (const GreyImage& image : greyImages) {
            std::unique_ptr<DcmDataset> dataset = PixelImages::grey(image.shape, greyPositive);
            dataset->putAndInsertString(DCM_PatientID, "P10");
            dataset->putAndInsertString(DCM_StudyInstanceUID, image.study);
            dataset->putAndInsertString(DCM_SeriesInstanceUID, image.series().toLatin1().constData());
            dataset->putAndInsertString(DCM_SOPInstanceUID, image.instance().toLatin1().constData());
            dataset->putAndInsertString(DCM_SeriesNumber, "1");
            if (image.isSigned) {
                ASSERT_NO_FATAL_FAILURE(storeSigned(*dataset, image));
            }
            if (image.rescaled()) {
                dataset->putAndInsertString(DCM_RescaleSlope, QByteArray::number(image.slope).constData());
                dataset->putAndInsertString(DCM_RescaleIntercept,
                                            QByteArray::number(image.storedIntercept()).constData());
            }
            const QString path = dir.filePath(image.instance() + QStringLiteral(".dcm"));
            DcmFileFormat file(dataset.release());
            ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
            ASSERT_NO_FATAL_FAILURE(storeFile(path, QStringLiteral("-R")));
        }
    }

    // The 16-bit samples less half the range, sign-extended, as Pixel Representation 1.
    static void storeSigned(DcmDataset& dataset, const GreyImage& image)
    {
        const Uint16* samples = nullptr;
        unsigned long count = 0;
        ASSERT_TRUE(dataset.findAndGetUint16Array(DCM_PixelData, samples, &count).good());
        std::vector<Uint16> words(samples, samples + count);
        for (Uint16& word : words)
            word = Uint16(Sint16(int(word) - image.signOffset()));
        ASSERT_TRUE(dataset.putAndInsertUint16Array(DCM_PixelData, words.data(), count).good());
        dataset.putAndInsertUint16(DCM_PixelRepresentation, 1);
    }
};

}  // namespace

// Every picture route windows the modality values (the stored samples rescaled, whatever their
// depth), through the window asked for or the image's default one, and draws a MONOCHROME1 image as
// the negative: its greys are 255 minus what the same samples show as MONOCHROME2. The bands around
// a scaled picture stay black.
TEST_P(WadoGreyPicturesTest, EveryPictureRouteWindowsTheModalityValues)
{
    // A route, its type and size, and the window asked for, in greys of an 8-bit image (scaled to
    // the image's Bits Stored and rescaled as its samples; one bit has no window): the image's own
    // without one.
    struct Route {
        const char* path;  // %I the instance, %S the series, %T the study, %U the WADO-URI query
        const char* accept;
        QSize size;
        std::optional<std::pair<int, int>> window;  // centre and width
    };
    const QSize thumbnail(150, 150);
    const QSize own(256, 128);
    const std::pair<int, int> lowWindow{96, 128};  // from grey 32 to 160
    const std::vector<Route> routes{
        {"%I/rendered?viewport=0,1", "image/png", own, std::nullopt},
        {"%I/rendered", "image/jpeg", thumbnail, std::nullopt},
        {"%I/rendered?window=%C,%W,linear&viewport=0,1", "image/png", own, lowWindow},
        {"%I/frames/1/rendered?viewport=300,200", "image/png", QSize(200, 300), std::nullopt},
        {"%I/frames/1/thumbnail", "image/jpeg", thumbnail, std::nullopt},
        {"%I/thumbnail", "image/png", thumbnail, std::nullopt},
        {"%S/thumbnail", "image/jpeg", thumbnail, std::nullopt},
        {"%S/rendered?viewport=0,1", "image/png", own, std::nullopt},
        {"%T/thumbnail", "image/png", thumbnail, std::nullopt},
        {"%U&contentType=image/jpeg", "*/*", own, std::nullopt},
        {"%U&contentType=image/png&rows=75&columns=150", "*/*", QSize(150, 75), std::nullopt},
        {"%U&contentType=image/png&windowCenter=%C&windowWidth=%W", "*/*", own, lowWindow},
    };
    struct Case {
        QString path;
        QString accept;
        const GreyImage* image;
        const Route* route;
    };
    std::vector<Case> cases;
    for (const GreyImage& image : greyImages) {
        const int scale = 1 << std::max(0, image.shape.bitsStored - 8);
        for (const Route& route : routes) {
            QString path = QLatin1String(route.path);
            path.replace(QStringLiteral("%I"), image.instancePath())
                .replace(QStringLiteral("%S"), image.seriesPath())
                .replace(QStringLiteral("%T"), image.studyPath())
                .replace(QStringLiteral("%U"), image.wadoUri());
            if (route.window) {
                path.replace(QStringLiteral("%C"), QString::number(image.modalityValue(route.window->first * scale)))
                    .replace(QStringLiteral("%W"), QString::number(route.window->second * scale * image.slope));
            }
            cases.push_back({path, QStringLiteral("Accept: ") + QLatin1String(route.accept), &image, &route});
        }
    }
    checkEachCase(cases, [](const Case& c, const HttpAnswer& answer, const std::string& path) {
        const std::string label = std::string(c.image->name) + " " + path;
        ASSERT_EQ(answer.status, 200) << label << " " << answer.body.left(200).toStdString();
        const QImage picture = QImage::fromData(answer.body);
        ASSERT_EQ(picture.size(), c.route->size) << label;
        const Uint16 bitsStored = c.image->shape.bitsStored;
        const std::optional<std::pair<int, int>> window = bitsStored > 1 ? c.route->window : std::nullopt;
        // In sample units: the rescale moves the samples and the window alike.
        const auto positive = [bitsStored, window](int row, int column) {
            const int grey = greyPositive(row, column);
            if (!window)
                return PixelImages::greyDrawn(bitsStored, grey);
            // The window's linear ramp over the samples, as the window's greys scaled to them.
            const double scale = double(1 << (bitsStored - 8));
            const double low = (window->first - window->second / 2.0) * scale;
            const double share = (PixelImages::sampleShowing(bitsStored, grey) - low) / (window->second * scale);
            return std::clamp(int(share * 255.0), 0, 255);
        };
        const bool negative = c.image->monochrome1();
        const bool jpeg = answer.header(QStringLiteral("content-type")) == QStringLiteral("image/jpeg");
        DrawnFrames::expectFrame(
            picture, QSize(c.image->shape.columns, c.image->shape.rows),
            [&positive, negative](int row, int column) {
                return negative ? 255 - positive(row, column) : positive(row, column);
            },
            jpeg ? 8 : 2, label);
    });
}

INSTANTIATE_FOR_BOTH_DIALECTS(WadoGreyPicturesTest);
