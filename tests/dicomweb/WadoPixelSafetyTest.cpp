#include "WadoStoredObjectsTest.h"

#include "core/PixelMemory.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/Encapsulated.h"
#include "support/PixelImages.h"
#include "support/ProcessMemory.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr qint64 mebibyte = 1 << 20;

// A JPEG baseline frame of 8 x 8 with a TEM marker between its SOI and its frame header; the same
// frame as encoded; an RGB picture of 2,600 x 2,600 of noise (which PNG can't compress) stored
// native; 128 frames of 1,024 x 1,024 of zeros (128 MiB) stored deflated, some hundred KB.
constexpr const char* temSeries = "1.2.10.1";
constexpr const char* plainSeries = "1.2.10.2";
constexpr const char* colourSeries = "1.2.10.3";
constexpr const char* deflatedSeries = "1.2.10.4";

std::unique_ptr<DcmDataset> objectOf(const char* series, PixelImages::Shape shape)
{
    return PixelImages::makeInstance(shape, "1.2.10", series, "P10");
}

std::unique_ptr<DcmDataset> jpegObject(const char* series, bool withTem)
{
    std::unique_ptr<DcmDataset> dataset = objectOf(series, PixelImages::sized(8, 8, 8, 1));
    if (TransferSyntaxConversion::convert(*dataset, EXS_JPEGProcess1).bad())
        return nullptr;
    std::vector<Encapsulated::Bytes> frames = Encapsulated::fragments(*dataset, EXS_JPEGProcess1);
    if (frames.size() != 1)
        return nullptr;
    if (withTem)
        frames[0].insert(frames[0].begin() + 2, {0xFF, 0x01});
    Encapsulated::replace(*dataset, frames, EXS_JPEGProcess1);
    return dataset;
}

constexpr int deflatedFrames = 128;

std::unique_ptr<DcmDataset> deflatedObject()
{
    PixelImages::Shape shape = PixelImages::sized(1024, 1024, 8, 1);
    shape.frames = deflatedFrames;
    std::unique_ptr<DcmDataset> dataset = objectOf(deflatedSeries, shape);
    const std::vector<Uint8> zeros(size_t(deflatedFrames * mebibyte), 0);
    dataset->putAndInsertUint8Array(DCM_PixelData, zeros.data(), Uint32(zeros.size()));
    return dataset;
}

std::unique_ptr<DcmDataset> noiseObject()
{
    std::unique_ptr<DcmDataset> dataset = objectOf(colourSeries, PixelImages::sized(2600, 2600, 8, 3));
    std::vector<Uint8> noise(size_t(2600) * 2600 * 3);
    quint32 state = 12345;
    for (Uint8& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = Uint8(state >> 24);
    }
    dataset->putAndInsertUint8Array(DCM_PixelData, noise.data(), Uint32(noise.size()));
    return dataset;
}

QString instancePath(const char* series)
{
    return QStringLiteral("/studies/1.2.10/series/%1/instances/%1.1").arg(QLatin1String(series));
}

// A PNG's width (at 16) or height (at 20), big endian, after its signature and IHDR's length and
// type.
quint32 pngSide(const QByteArray& png, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | quint8(png.at(at + i));
    return value;
}

const QString safetyOctets = QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"");
const QString safetyJpeg = QStringLiteral("Accept: image/jpeg");

class WadoPixelSafetyTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        store(jpegObject(temSeries, true), "tem.dcm", EXS_JPEGProcess1, QStringLiteral("-xy"));
        store(jpegObject(plainSeries, false), "plain.dcm", EXS_JPEGProcess1, QStringLiteral("-xy"));
        store(noiseObject(), "colour.dcm", EXS_LittleEndianExplicit, QStringLiteral("-xe"));
        store(deflatedObject(), "deflated.dcm", EXS_DeflatedLittleEndianExplicit, QStringLiteral("-xd"));
    }

    void TearDown() override
    {
        PixelMemory::process().setBounds(PixelMemory::defaultTotalBytes, PixelMemory::defaultFrameBytes);
        WadoStoredObjectsTest::TearDown();
    }

    void store(const std::unique_ptr<DcmDataset>& dataset, const char* name, E_TransferSyntax syntax,
               const QString& proposal)
    {
        ASSERT_TRUE(dataset) << name;
        const QString path = dir.filePath(QLatin1String(name));
        ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(QFile::encodeName(path).constData(), syntax).good());
        ASSERT_NO_FATAL_FAILURE(storeFile(path, proposal));
    }
};

}  // namespace

// The JPEG decoder's walk to the frame header never steps over TEM: the frame check refuses the
// frame on every route that decodes it, at once, and the server goes on serving.
TEST_P(WadoPixelSafetyTest, AFrameWithATemMarkerBeforeItsHeaderIsRefusedAtOnceOnEveryRoute)
{
    const QString tem = instancePath(temSeries);
    struct Case {
        QString path;
        QString accept;
        int status;
    };
    const std::vector<Case> cases{
        {tem + QStringLiteral("/frames/1"), safetyOctets, 406},
        {tem + QStringLiteral("/frames/1/rendered"), safetyJpeg, 500},
        {tem + QStringLiteral("/rendered"), safetyJpeg, 500},
        {QStringLiteral("/studies/1.2.10/series/%1/thumbnail").arg(QLatin1String(temSeries)), safetyJpeg, 500},
        {tem + QStringLiteral("/pixeldata"), safetyOctets, 404},
        {instancePath(plainSeries) + QStringLiteral("/frames/1/rendered"), safetyJpeg, 200},
        {instancePath(plainSeries) + QStringLiteral("/frames/1"), safetyOctets, 200},
    };
    checkEachCase(cases, [](const Case& c, const HttpAnswer& answer, const std::string& label) {
        EXPECT_EQ(answer.status, c.status) << label << ": " << answer.body.left(300).toStdString();
    });
}

// A picture is granted by the canvas it is drawn on, its PNG writer's worst output included: a
// frame of noise on a canvas larger than itself is served whole, as before the pixel bound. Under
// a small bound of decoded pixels it is refused, and frees everything it held: 40 refusals leave
// the resident memory where it was (a leak of the picture would be 40 MB a request).
TEST_P(WadoPixelSafetyTest, APictureOnALargerCanvasIsServedAndUnderASmallBoundRefusedLeavingNothing)
{
    const QString picture = instancePath(colourSeries) + QStringLiteral("/frames/1/rendered?viewport=3200,3200");
    const QStringList png{QStringLiteral("Accept: image/png")};
    const HttpAnswer served = get(picture, png);
    ASSERT_EQ(served.status, 200) << served.body.left(300).toStdString();
    ASSERT_GT(served.body.size(), 24);
    EXPECT_EQ(pngSide(served.body, 16), 3200u);
    EXPECT_EQ(pngSide(served.body, 20), 3200u);
    // Room for the frame and a picture of its size, not for one on its canvas of 3,200 x 3,200.
    PixelMemory::process().setBounds(120 * mebibyte, PixelMemory::defaultFrameBytes);
    for (int warmUp = 0; warmUp < 2; ++warmUp)
        ASSERT_EQ(get(picture, png).status, 500);
    const qint64 before = residentBytes();
    const std::vector<HttpAnswer> answers = getEach(std::vector<std::pair<QString, QStringList>>(40, {picture, png}));
    const qint64 after = residentBytes();
    ASSERT_EQ(answers.size(), 40u);
    for (const HttpAnswer& answer : answers)
        EXPECT_EQ(answer.status, 500) << answer.body.left(300).toStdString();
    EXPECT_LT(after - before, 256 * mebibyte) << "before " << before << ", after " << after;
    EXPECT_EQ(get(instancePath(plainSeries) + QStringLiteral("/frames/1/rendered"), {safetyJpeg}).status, 200);
}

// An object stored deflated is inflated whole as it is read: eight requests at once read it in
// turn, each within a grant of its inflated size, instead of 128 MiB each at once.
TEST_P(WadoPixelSafetyTest, ConcurrentRequestsForADeflatedObjectStayWithinThePixelBound)
{
    // The inflated object and one decoded frame; not two inflated objects.
    PixelMemory::process().setBounds(176 * mebibyte, PixelMemory::defaultFrameBytes);
    const HttpCall frame = call(instancePath(deflatedSeries) + QStringLiteral("/frames/1"), {safetyOctets});
    const qint64 before = residentBytes();
    peakResidentBytesSinceLastCall();
    std::vector<std::unique_ptr<QProcess>> requests;
    for (int n = 0; n < 8; ++n) {
        requests.push_back(std::make_unique<QProcess>());
        requests.back()->start(QStringLiteral("curl"),
                               {"-s", "--max-time", "60", "--interface", frame.from, "-o", "/dev/null", "-w",
                                "%{http_code}", "-H", safetyOctets, frame.url});
    }
    const qint64 sampled = highestResidentBytesUntilDone(requests);
    const qint64 highest = std::max(sampled, peakResidentBytesSinceLastCall());
    for (const auto& request : requests)
        EXPECT_EQ(request->readAllStandardOutput(), "200");
    EXPECT_LT(highest - before, 384 * mebibyte) << "before " << before << ", highest " << highest;
}

INSTANTIATE_TEST_SUITE_P(Sql, WadoPixelSafetyTest, ::testing::Values(SqlDialect::Postgres), SqlDialectName());
