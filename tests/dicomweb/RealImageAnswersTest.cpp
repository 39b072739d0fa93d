// Objects shaped as modalities store them, compressed by the public encoders, asked on every route
// that decodes or draws their frames, from a server process: each answer must be the one the server
// gave before its pixel memory was bounded (its status, size and digest, recorded from that build's
// answers). To record them again, run this test with MARVESSA_ANSWERS_SERVER=<an earlier server
// executable>: it prints the table instead of checking it.

#include "dimse/DcmtkTool.h"

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/PixelImages.h"
#include "support/RealImages.h"
#include "support/ServerProcess.h"
#include "support/SqlDialect.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString answersStudy = QStringLiteral("1.2.77");
const QString answersServerTitle = QStringLiteral("ANSWERS");
const QString answersSenderTitle = QStringLiteral("SENDER");
const QString answersWebClient = QStringLiteral("127.0.0.3");
// Stored as the web-mastercookie setting and sent back by callOf() in the Cookie line of
// administration requests, so both sides have to use this one constant.
const QString answersCookie = QStringLiteral("answers-secret");

// An object of the table: made as `make` makes it into its series `series`, its instance
// `<series>.1`.
struct RealShape {
    const char* name;
    // Also names the object's file and, with a route's name, forms its key in recordedAnswers, so
    // it must be unique in the table.
    const char* series;
    // Writes the object's file at `path`, its work files in `folder`.
    std::function<bool(const QString& folder, const QString& path)> make;
    // The storescu option proposing its transfer syntax, so that it is stored as it is.
    const char* proposal;
    // Also asked as PNG pictures on screen-sized canvases and at the largest administration size.
    bool screens = false;
};

// Builds the pixels with PixelImages, then overwrites the identifiers so that the object is found
// under the URLs that instancePath() and wadoUri() build. The ".1" appended here is the same one
// those paths append. The temporary byte arrays may go at the end of each statement because DCMTK
// copies the strings it is given.
std::unique_ptr<DcmDataset> shaped(const char* series, PixelImages::Shape shape)
{
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    const QByteArray instance = QByteArray(series) + ".1";
    dataset->putAndInsertString(DCM_SOPInstanceUID, instance.constData());
    dataset->putAndInsertString(DCM_StudyInstanceUID, answersStudy.toLatin1().constData());
    dataset->putAndInsertString(DCM_SeriesInstanceUID, series);
    dataset->putAndInsertString(DCM_PatientID, "P77");
    return dataset;
}

bool saved(DcmDataset& dataset, const QString& path, E_TransferSyntax syntax)
{
    // DcmFileFormat makes its own copy of the dataset here, so the caller keeps ownership. For a
    // compressed syntax the dataset must already hold that representation, as no codec is called
    // here.
    return DcmFileFormat(&dataset).saveFile(QFile::encodeName(path).constData(), syntax).good();
}

// Rows come before columns: the 640 x 480 ultrasound is passed as 480, 640. Bits stored is set
// after sized(), which is only told the allocated bits, so that 12 significant bits can sit in
// 16-bit samples.
PixelImages::Shape shapeOf(Uint16 rows, Uint16 columns, Uint16 bitsAllocated, Uint16 bitsStored, Uint16 samples,
                           const char* sopClassUid, const char* modality)
{
    PixelImages::Shape shape = PixelImages::sized(rows, columns, bitsAllocated, samples);
    shape.bitsStored = bitsStored;
    shape.sopClassUid = sopClassUid;
    shape.modality = modality;
    return shape;
}

// One frame of anatomy-like noise compressed by opj_compress (its defaults, or in tiles), in four
// fragments.
RealShape openJpegShape(const char* name, const char* series, PixelImages::Shape shape, int tile)
{
    // The lambda runs later, from makeObjects(), so it captures its values by copy. `series` is
    // copied as a pointer only, which holds because the callers pass string literals.
    return {name, series,
            [series, shape, tile](const QString& folder, const QString& path) {
                std::unique_ptr<DcmDataset> dataset = shaped(series, shape);
                // The recorded sizes and digests can only match if this noise comes out the same
                // on every run. Changing it means recording this object's answers again.
                RealImages::roughen(*dataset, 10);
                const QByteArray codestream = RealImages::openJpeg(*dataset, tile, 0, folder);
                // An empty codestream is how a failed compression shows. Returning false makes
                // makeObjects() stop with this shape's name.
                if (codestream.isEmpty())
                    return false;
                // Has to come before saving: the dataset must hold the compressed fragments by the
                // time it is written as JPEG 2000.
                RealImages::encapsulate(*dataset, codestream, EXS_JPEG2000LosslessOnly, 4);
                return saved(*dataset, path, EXS_JPEG2000LosslessOnly);
            },
            "-xv"};
}

// One frame compressed by a DCMTK tool.
RealShape dcmtkShape(const char* name, const char* series, PixelImages::Shape shape, const char* tool,
                     const QStringList& options, const char* proposal, bool screens = false)
{
    // Works in two steps: the object is written uncompressed, then the DCMTK tool reads that file
    // and writes the compressed one at `path`. The captures are copies because the lambda outlives
    // this call; `series` and `tool` are pointers to literals.
    return {name, series,
            [series, shape, tool, options](const QString& folder, const QString& path) {
                std::unique_ptr<DcmDataset> dataset = shaped(series, shape);
                // Each shape reuses this name in the shared work folder and overwrites the
                // previous file. That works because objects are made one after another and the
                // result goes to a path of its own.
                const QString native = QDir(folder).filePath(QStringLiteral("native.dcm"));
                // The tool runs only if the native file was written, so a failed save cannot leave
                // it compressing the previous shape's native.dcm.
                return saved(*dataset, native, EXS_LittleEndianExplicit)
                    && RealImages::dcmtkEncoded(QString::fromLatin1(tool), options, native, path);
            },
            proposal, screens};
}

// A palette colour image: 8-bit indexes into tables of 256 16-bit entries.
RealShape paletteShape(const char* series)
{
    return {"palette colour 256 x 256", series,
            [series](const QString&, const QString& path) {
                PixelImages::Shape shape = shapeOf(256, 256, 8, 8, 1, UID_SecondaryCaptureImageStorage, "OT");
                // Set before shaped() builds the dataset, which takes the photometric
                // interpretation from the shape.
                shape.photometric = "PALETTE COLOR";
                std::unique_ptr<DcmDataset> dataset = shaped(series, shape);
                // The three values are the number of entries, the first pixel value mapped and the
                // bits of each entry. They have to agree with the 256-entry tables below.
                const Uint16 descriptor[] = {256, 0, 16};
                std::vector<Uint16> red(256);
                std::vector<Uint16> green(256);
                std::vector<Uint16> blue(256);
                for (int i = 0; i < 256; ++i) {
                    // Multiplying by 257 spreads an 8-bit level over the full 16 bits: 0 stays 0,
                    // 128 becomes 32,896 and 255 becomes 65,535.
                    red[size_t(i)] = Uint16(i * 257);
                    green[size_t(i)] = Uint16((255 - i) * 257);
                    // Red rises, green falls and blue wraps round every few entries, so exchanging
                    // two tables would change the picture. Index 37, for instance, gives blue 37 x
                    // 7 % 256 = 3, stored as 771.
                    blue[size_t(i)] = Uint16((i * 7 % 256) * 257);
                }
                // Holds pointers to the vectors above, which outlive it; DCMTK copies the entries
                // as they are inserted.
                const std::vector<std::pair<DcmTagKey, const std::vector<Uint16>*>> tables{
                    {DCM_RedPaletteColorLookupTableData, &red},
                    {DCM_GreenPaletteColorLookupTableData, &green},
                    {DCM_BluePaletteColorLookupTableData, &blue}};
                for (const DcmTagKey& key :
                     {DCM_RedPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableDescriptor,
                      DCM_BluePaletteColorLookupTableDescriptor})
                    dataset->putAndInsertUint16Array(key, descriptor, 3);
                for (const auto& table : tables)
                    dataset->putAndInsertUint16Array(table.first, table.second->data(), 256);
                return saved(*dataset, path, EXS_LittleEndianExplicit);
            },
            "-xe"};
}

// A segmentation-like image of one bit a sample.
RealShape singleBitShape(const char* series)
{
    return {"1-bit 512 x 512", series,
            [series](const QString&, const QString& path) {
                PixelImages::Shape shape
                    = shapeOf(512, 512, 1, 1, 1, UID_MultiframeSingleBitSecondaryCaptureImageStorage, "OT");
                // Draws a chessboard of 32-pixel squares. Pixel (0, 0) is set as 0 + 0 is even,
                // (0, 32) is clear as 0 + 1 is odd, and (32, 32) is set again. At eight pixels a
                // byte, the frame takes 512 x 512 / 8 = 32,768 bytes.
                std::unique_ptr<DcmDataset> dataset = PixelImages::singleBit(
                    shape, [](int, int row, int column) { return (row / 32 + column / 32) % 2 == 0; });
                // The same identifiers as shaped() writes, repeated because that function starts
                // from PixelImages::make() and this image comes from singleBit(). Keep the two in
                // step, or the URLs will not find this object.
                const QByteArray instance = QByteArray(series) + ".1";
                dataset->putAndInsertString(DCM_SOPInstanceUID, instance.constData());
                dataset->putAndInsertString(DCM_StudyInstanceUID, answersStudy.toLatin1().constData());
                dataset->putAndInsertString(DCM_SeriesInstanceUID, series);
                dataset->putAndInsertString(DCM_PatientID, "P77");
                return saved(*dataset, path, EXS_LittleEndianExplicit);
            },
            "-xe"};
}

// Samples of 12 bits packed two in three bytes (Bits Allocated 12), as old scanners wrote them.
RealShape packedShape(const char* series)
{
    return {"12-bit packed 256 x 256", series,
            [series](const QString&, const QString& path) {
                // Starts as an ordinary 8-bit object, whose bit attributes and pixel data are then
                // replaced to describe packed samples.
                std::unique_ptr<DcmDataset> dataset
                    = shaped(series, shapeOf(256, 256, 8, 8, 1, UID_SecondaryCaptureImageStorage, "OT"));
                // These three attributes belong together: the high bit is the stored bits less
                // one, here 11.
                dataset->putAndInsertUint16(DCM_BitsAllocated, 12);
                dataset->putAndInsertUint16(DCM_BitsStored, 12);
                dataset->putAndInsertUint16(DCM_HighBit, 11);
                // 65,536 samples of 12 bits make 98,304 bytes, half as many again as the 8-bit
                // pixel data they replace.
                std::vector<Uint8> bytes(256 * 256 * 3 / 2);
                // A fixed pattern, so the object is the same on every run. The values stay between
                // 0 and 250 and repeat after 251 bytes (byte 2 is 262 % 251 = 11). A row takes 384
                // bytes, not a multiple of 251, so neighbouring rows differ.
                for (size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = Uint8(i * 131 % 251);
                dataset->putAndInsertUint8Array(DCM_PixelData, bytes.data(), unsigned(bytes.size()));
                return saved(*dataset, path, EXS_LittleEndianExplicit);
            },
            "-xe"};
}

const std::vector<RealShape>& realShapes()
{
    // The order counts: makeObjects() keeps the file paths in this order and storeAll() pairs them
    // with the shapes by index. A new shape needs its own series UID and a recorded answer for
    // each route it is asked on.
    static const std::vector<RealShape> shapes{
        openJpegShape("JPEG 2000 mammogram 5,120 x 4,096 x 16 bits (12 stored), opj_compress defaults", "1.2.77.1",
                      shapeOf(5120, 4096, 16, 12, 1, UID_DigitalMammographyXRayImageStorageForPresentation, "MG"), 0),
        openJpegShape("JPEG 2000 2,048 x 2,048 x 16 bits (12 stored) in tiles of 512", "1.2.77.2",
                      shapeOf(2048, 2048, 16, 12, 1, UID_DigitalXRayImageStorageForPresentation, "DX"), 512),
        dcmtkShape("JPEG-LS CT 512 x 512 x 16 bits (12 stored)", "1.2.77.3",
                   shapeOf(512, 512, 16, 12, 1, UID_CTImageStorage, "CT"), "dcmcjpls", {}, "-xt", true),
        dcmtkShape("RLE CT 512 x 512 x 16 bits", "1.2.77.4", shapeOf(512, 512, 16, 16, 1, UID_CTImageStorage, "CT"),
                   "dcmcrle", {}, "-xr"),
        dcmtkShape("JPEG ultrasound 640 x 480 RGB", "1.2.77.5",
                   shapeOf(480, 640, 8, 8, 3, UID_UltrasoundImageStorage, "US"), "dcmcjpeg",
                   {QStringLiteral("+eb"), QStringLiteral("+un")}, "-xy", true),
        paletteShape("1.2.77.6"),
        singleBitShape("1.2.77.7"),
        packedShape("1.2.77.8"),
    };
    return shapes;
}

// One request of the table: its route's name, and its path and Accept line for an object.
struct RouteCase {
    // Part of the key in recordedAnswers, after the series and a space. Renaming a route therefore
    // means renaming its rows in that table.
    const char* name;
    std::function<QString(const QString& series)> path;
    // The whole header line, with its "Accept:", as callOf() passes it on unchanged.
    const char* accept;
    bool administration = false;
    // Limits the route to shapes marked `screens`, here the JPEG-LS CT and the ultrasound.
    bool screensOnly = false;
};

QString instancePath(const QString& series)
{
    return QStringLiteral("/studies/%1/series/%2/instances/%2.1").arg(answersStudy, series);
}

QString wadoUri(const QString& series)
{
    // Already carries a query, so a route that needs more parameters appends them with "&", as the
    // 2560 x 1440 one does.
    return QStringLiteral("/?requestType=WADO&studyUID=%1&seriesUID=%2&objectUID=%2.1&contentType=image/jpeg")
        .arg(answersStudy, series);
}

const std::vector<RouteCase>& routeCases()
{
    // Six routes are asked for each of the eight shapes and three more for the two with `screens`,
    // which gives the 54 rows of recordedAnswers. In those rows the thumbnail equals the rendered
    // frame asked without a viewport, for every object.
    static const std::vector<RouteCase> routes{
        {"rendered frame", [](const QString& s) { return instancePath(s) + QStringLiteral("/frames/1/rendered"); },
         "Accept: image/jpeg"},
        {"rendered frame 3840 x 2160",
         [](const QString& s) { return instancePath(s) + QStringLiteral("/frames/1/rendered?viewport=3840,2160"); },
         "Accept: image/jpeg"},
        {"thumbnail", [](const QString& s) { return instancePath(s) + QStringLiteral("/thumbnail"); },
         "Accept: image/jpeg"},
        {"WADO-URI", &wadoUri, "Accept: image/jpeg"},
        {"WADO-RS frame", [](const QString& s) { return instancePath(s) + QStringLiteral("/frames/1"); },
         "Accept: multipart/related; type=\"application/octet-stream\""},
        {"administration picture", [](const QString& s) { return QStringLiteral("/v2/objects/%1.1").arg(s); },
         "Accept: image/png", true},
        {"rendered instance 2560 x 1440 PNG",
         [](const QString& s) { return instancePath(s) + QStringLiteral("/rendered?viewport=2560,1440"); },
         "Accept: image/png", false, true},
        {"WADO-URI 2560 x 1440",
         [](const QString& s) { return wadoUri(s) + QStringLiteral("&rows=1440&columns=2560"); }, "Accept: image/jpeg",
         false, true},
        {"administration picture 4096 x 4096",
         [](const QString& s) { return QStringLiteral("/v2/objects/%1.1?cols=4096&rows=4096").arg(s); },
         "Accept: image/png", true, true},
    };
    return routes;
}

// What an answer was: its status, its body's size and the start of its SHA-256.
struct Answer {
    // A refusal is recorded like a picture: the packed 12-bit object has 406 on the five routes
    // that draw it and 200 only on the WADO-RS frame, which returns its bytes.
    int status = 0;
    // In the recorded WADO-RS frame rows this is the uncompressed frame plus 105 bytes around it.
    // The 512 x 512 CT at two bytes a sample has 524,288 bytes and is recorded as 524,393.
    int size = 0;
    // The first 16 hexadecimal digits, that is 8 of the 32 bytes of the hash.
    std::string digest;
};

// The answers 73907e6's server gave, by object series and route name.
// clang-format off
const std::map<std::string, Answer> recordedAnswers{
    {"1.2.77.1 rendered frame", {200, 5660, "828cd3eeb060c5ed"}},
    {"1.2.77.1 rendered frame 3840 x 2160", {200, 6277582, "298a08e4f989000e"}},
    {"1.2.77.1 thumbnail", {200, 5660, "828cd3eeb060c5ed"}},
    {"1.2.77.1 WADO-URI", {200, 29406955, "74152f6173391129"}},
    {"1.2.77.1 WADO-RS frame", {200, 41943145, "6733b3e82e379e65"}},
    {"1.2.77.1 administration picture", {200, 5372946, "e9f56660c0a4230a"}},
    {"1.2.77.2 rendered frame", {200, 8348, "ddcb243ac33fbb4d"}},
    {"1.2.77.2 rendered frame 3840 x 2160", {200, 5774407, "e198feb8c039c289"}},
    {"1.2.77.2 thumbnail", {200, 8348, "ddcb243ac33fbb4d"}},
    {"1.2.77.2 WADO-URI", {200, 6056230, "db055153680f835f"}},
    {"1.2.77.2 WADO-RS frame", {200, 8388713, "3643f9d4ddebd538"}},
    {"1.2.77.2 administration picture", {200, 1185434, "8adec9fa89885311"}},
    {"1.2.77.3 rendered frame", {200, 17454, "c1a6708a78ef9cd9"}},
    {"1.2.77.3 rendered frame 3840 x 2160", {200, 3479324, "f187e57e33bd1928"}},
    {"1.2.77.3 thumbnail", {200, 17454, "c1a6708a78ef9cd9"}},
    {"1.2.77.3 WADO-URI", {200, 380698, "6329e6cfcc0af378"}},
    {"1.2.77.3 WADO-RS frame", {200, 524393, "ad77bd516ad603ac"}},
    {"1.2.77.3 administration picture", {200, 25111, "32d934dabfbd716a"}},
    {"1.2.77.3 rendered instance 2560 x 1440 PNG", {200, 1136124, "6431d1ce467d701c"}},
    {"1.2.77.3 WADO-URI 2560 x 1440", {200, 1897729, "0af9ee3879b5538f"}},
    {"1.2.77.3 administration picture 4096 x 4096", {200, 1171916, "8fae8334135a308c"}},
    {"1.2.77.4 rendered frame", {200, 24506, "20450ac98759562c"}},
    {"1.2.77.4 rendered frame 3840 x 2160", {200, 1444458, "a160271fe3589c76"}},
    {"1.2.77.4 thumbnail", {200, 24506, "20450ac98759562c"}},
    {"1.2.77.4 WADO-URI", {200, 291404, "cff908b4a82c8bfb"}},
    {"1.2.77.4 WADO-RS frame", {200, 524393, "fd61505b81ff0c91"}},
    {"1.2.77.4 administration picture", {200, 17254, "5beb2b656c0225d5"}},
    {"1.2.77.5 rendered frame", {200, 14569, "50ffee566d2c8958"}},
    {"1.2.77.5 rendered frame 3840 x 2160", {200, 3928236, "ef3300a7e43d82c7"}},
    {"1.2.77.5 thumbnail", {200, 14569, "50ffee566d2c8958"}},
    {"1.2.77.5 WADO-URI", {200, 547048, "838ab3637e3af6f5"}},
    {"1.2.77.5 WADO-RS frame", {200, 921705, "6fbbacc1d0abefc6"}},
    {"1.2.77.5 administration picture", {200, 686997, "039ca7b506d8d996"}},
    {"1.2.77.5 rendered instance 2560 x 1440 PNG", {200, 3719897, "80f640a12b7b422f"}},
    {"1.2.77.5 WADO-URI 2560 x 1440", {200, 3465399, "8cbaa8048b378a60"}},
    {"1.2.77.5 administration picture 4096 x 4096", {200, 24865014, "088de8ceb8d0e218"}},
    {"1.2.77.6 rendered frame", {200, 23315, "dc490f918d792150"}},
    {"1.2.77.6 rendered frame 3840 x 2160", {200, 2074214, "b3f5c4c3ec05ecc3"}},
    {"1.2.77.6 thumbnail", {200, 23315, "dc490f918d792150"}},
    {"1.2.77.6 WADO-URI", {200, 95733, "5d9d29d8778d4e0c"}},
    {"1.2.77.6 WADO-RS frame", {200, 65641, "259c364101ffe2c0"}},
    {"1.2.77.6 administration picture", {200, 6415, "682008b7321fc406"}},
    {"1.2.77.7 rendered frame", {200, 23058, "f7eacf5badc2a3ed"}},
    {"1.2.77.7 rendered frame 3840 x 2160", {200, 330748, "4154a8a75b0d3591"}},
    {"1.2.77.7 thumbnail", {200, 23058, "f7eacf5badc2a3ed"}},
    {"1.2.77.7 WADO-URI", {200, 5963, "b5ba9332a48d8259"}},
    {"1.2.77.7 WADO-RS frame", {200, 32873, "b1784c4880b208f5"}},
    {"1.2.77.7 administration picture", {200, 2174, "f43d229fc6f0ab62"}},
    {"1.2.77.8 rendered frame", {406, 217, "89c482882890d89a"}},
    {"1.2.77.8 rendered frame 3840 x 2160", {406, 217, "89c482882890d89a"}},
    {"1.2.77.8 thumbnail", {406, 217, "89c482882890d89a"}},
    {"1.2.77.8 WADO-URI", {406, 217, "89c482882890d89a"}},
    {"1.2.77.8 WADO-RS frame", {200, 98409, "9698942e2e69cdbf"}},
    {"1.2.77.8 administration picture", {406, 191, "34b912cc8f68cbeb"}},
};
// clang-format on

Answer answerOf(const HttpAnswer& answer)
{
    // Size and digest are both taken from the body returned here, not from the raw one, so
    // recording and checking must go through this same step to be comparable.
    const QByteArray body = withFixedBoundary(answer);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(16);
    return Answer{answer.status, int(body.size()), digest.toStdString()};
}

// SetUp() makes the objects, fills a fresh database with the settings and starts a server on it.
// The test body then stores the objects with storeAll() before it sends the requests that callOf()
// builds.
class RealImageAnswersTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        // An ASSERT inside a helper only returns from that helper. Without this wrapper SetUp()
        // would go on with no objects.
        ASSERT_NO_FATAL_FAILURE(makeObjects());
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(QDir().mkpath(sandbox.filePath(QStringLiteral("store"))));
        // The ports are picked before the server starts, since it gets them through the settings
        // below and the test later connects to the same numbers.
        storePort = freeTcpPort();
        webPort = freeTcpPort();
        adminPort = freeTcpPort();
        const QList<QPair<QString, QString>> settings{
            {QStringLiteral("LoggingsSettings/dir-path"), sandbox.filePath(QStringLiteral("logs"))},
            {QStringLiteral("HttpServiceSettings/http-port"), QString::number(adminPort)},
            {QStringLiteral("HttpServiceSettings/web-mastercookie"), answersCookie},
            {QStringLiteral("wado/study_web_service/enabled"), QStringLiteral("true")},
            {QStringLiteral("wado/study_web_service/port"), QString::number(webPort)},
            {QStringLiteral("dicom/store_service/unsecure/enabled"), QStringLiteral("true")},
            {QStringLiteral("dicom/store_service/unsecure/port"), QString::number(storePort)},
            {QStringLiteral("dicom/temporary_folder"), sandbox.filePath(QStringLiteral("tmp"))},
            {QStringLiteral("dicom/ae_title"), answersServerTitle},
        };
        // The settings, the storage device and the known titles are all inserted before start(),
        // so the server finds them when it comes up.
        for (const auto& setting : settings)
            db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"),
                     {setting.first, setting.second});
        db->exec(
            QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
            {sandbox.filePath(QStringLiteral("store")), 1000000});
        db->exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES "
                                "(?, 'modality', '127.0.0.1', 11113, 4, 1), ('WEB', 'viewer', ?, 0, 3, 2)"),
                 {answersSenderTitle, answersWebClient});
        server = std::make_unique<ServerProcess>(sandbox.filePath(QStringLiteral("sandbox")));
        server->discardConsole();
        // The test body looks at the same variable to choose between printing and checking, so
        // another executable is never compared with the table. When it is unset or empty, the
        // default server binary is used.
        const QByteArray earlier = qgetenv("MARVESSA_ANSWERS_SERVER");
        if (!earlier.isEmpty())
            server->setBinary(QString::fromLocal8Bit(earlier));
        server->start();
        // Waits for the three services in turn and stops at the first that does not come up. The
        // test body may then connect without retrying.
        ASSERT_TRUE(serviceListens(webPort) && serviceListens(adminPort) && serviceListens(storePort));
    }

    void TearDown() override
    {
        // TearDown() also runs when SetUp() failed half way, so there may be no server yet, or one
        // that has already ended.
        if (server && server->isRunning()) {
            server->sendSignal(SIGKILL);
            // Waiting makes sure the process is gone before the database and the sandbox folder it
            // uses are destroyed.
            server->waitForExit();
        }
    }

    // Made once for both dialects: the mammogram takes OpenJPEG some seconds.
    static void makeObjects()
    {
        // The list is filled only once every shape has been made, so a non-empty list means the
        // files are complete. After a failure it stays empty and the next call starts again.
        if (!objects().isEmpty())
            return;
        // Static, so that the files outlast the fixture that made them; a member would delete them
        // with the first test.
        static QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QStringList made;
        for (const RealShape& shape : realShapes()) {
            const QString path = folder.filePath(QString::fromLatin1(shape.series) + QStringLiteral(".dcm"));
            ASSERT_TRUE(shape.make(folder.path(), path)) << shape.name;
            made << path;
        }
        objects() = made;
    }

    // Returns a reference to one list shared by all fixtures: makeObjects() assigns to it and
    // storeAll() reads it.
    static QStringList& objects()
    {
        static QStringList paths;
        return paths;
    }

    bool serviceListens(quint16 port) const
    {
        // The server answers once its services listen; a connection refused is retried.
        for (int attempt = 0; attempt < 600; ++attempt) {
            // A fresh socket for each attempt, so that nothing is left over from a failed
            // connection.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(1000))
                return true;
            // Stops waiting as soon as the server has exited, instead of using up all the
            // attempts.
            if (!server->isRunning())
                return false;
            // A refused connection fails at once, so 600 attempts with this pause wait for about a
            // minute. Only attempts that run into the one-second limit above make it longer.
            QThread::msleep(100);
        }
        return false;
    }

    // Sends each object with a storescu call of its own, because each needs the proposal of its
    // own transfer syntax. It reports through ASSERT, so callers have to wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop on a failure.
    void storeAll() const
    {
        for (int i = 0; i < objects().size(); ++i) {
            const ToolResult result
                = runTool(QStringLiteral("storescu"),
                          {QString::fromLatin1(realShapes()[size_t(i)].proposal), QStringLiteral("-aet"),
                           answersSenderTitle, QStringLiteral("-aec"), answersServerTitle, QStringLiteral("127.0.0.1"),
                           QString::number(storePort), objects().at(i)});
            // A tool that did not finish counts as a failure too. The message adds the last 3,000
            // characters of the server's logs, as the reason for a refused object may be found
            // there.
            ASSERT_TRUE(result.finished && result.exitCode == 0)
                << result.output.toStdString()
                << ServerProcess::readLogs(sandbox.filePath(QStringLiteral("logs"))).right(3000).toStdString();
        }
    }

    HttpCall callOf(const RouteCase& route, const QString& series) const
    {
        HttpCall call;
        call.from = route.administration ? QStringLiteral("127.0.0.1") : answersWebClient;
        call.url = QStringLiteral("http://127.0.0.1:%1%2")
                       .arg(route.administration ? adminPort : webPort)
                       .arg(route.path(series));
        call.headers = QStringList{QString::fromLatin1(route.accept)};
        if (route.administration)
            call.headers << QStringLiteral("Cookie: master=") + answersCookie;
        return call;
    }

    // Members are destroyed in reverse order, so the server goes before the database and the
    // folder it works in. Keep this declaration order.
    QTemporaryDir sandbox;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ServerProcess> server;
    quint16 storePort = 0;
    quint16 webPort = 0;
    quint16 adminPort = 0;
};

}  // namespace

TEST_P(RealImageAnswersTest, EveryRouteAnswersAsBeforeItsPixelMemoryWasBounded)
{
    // Every request below names a stored object, so a failed store ends the test here rather than
    // as a long list of wrong answers.
    ASSERT_NO_FATAL_FAILURE(storeAll());
    std::vector<HttpCall> calls;
    // Runs parallel to `calls`: the key at an index belongs to the call at the same index, so both
    // are appended together, after the skip.
    std::vector<std::string> keys;
    for (const RealShape& shape : realShapes()) {
        for (const RouteCase& route : routeCases()) {
            if (route.screensOnly && !shape.screens)
                continue;
            calls.push_back(callOf(route, QString::fromLatin1(shape.series)));
            keys.push_back(std::string(shape.series) + " " + route.name);
        }
    }
    const std::vector<HttpAnswer> answers = sendEach(calls);
    // Fatal because the loop below matches answers to keys by position alone.
    ASSERT_EQ(answers.size(), calls.size());
    const bool recording = !qEnvironmentVariableIsEmpty("MARVESSA_ANSWERS_SERVER");
    for (size_t i = 0; i < answers.size(); ++i) {
        const Answer answer = answerOf(answers[i]);
        if (recording) {
            std::printf("    {\"%s\", {%d, %d, \"%s\"}},\n", keys[i].c_str(), answer.status, answer.size,
                        answer.digest.c_str());
            continue;
        }
        const auto recorded = recordedAnswers.find(keys[i]);
        // Fatal because the lines below read through the iterator. It stops on a shape or route
        // that was added without recording its answers.
        ASSERT_NE(recorded, recordedAnswers.end()) << keys[i];
        // The start of the body is shown because an unexpected status may come with a readable
        // explanation. This check and the two below are not fatal, so one run lists every answer
        // that differs.
        EXPECT_EQ(answer.status, recorded->second.status) << keys[i] << ": " << answers[i].body.left(300).toStdString();
        EXPECT_EQ(answer.size, recorded->second.size) << keys[i];
        EXPECT_EQ(answer.digest, recorded->second.digest) << keys[i];
    }
}

// Nothing here depends on the database server: one is enough.
INSTANTIATE_TEST_SUITE_P(Sql, RealImageAnswersTest, ::testing::Values(SqlDialect::Postgres), SqlDialectName());
