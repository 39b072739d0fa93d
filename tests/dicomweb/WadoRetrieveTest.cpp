#include "WadoStoredObjectsTest.h"
#include "dimse/DcmtkTool.h"

#include "core/PeerBytes.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "http/MultipartParser.h"
#include "settings/ServicesSettings.h"
#include "support/BrokenFrames.h"
#include "support/HttpClient.h"
#include "support/PixelImages.h"
#include "support/RawHttpClient.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

namespace {

const QString acceptDicom = QStringLiteral("Accept: multipart/related; type=\"application/dicom\"");
const QString explicitLittleEndian = QStringLiteral(UID_LittleEndianExplicitTransferSyntax);

constexpr const char* wadoRetrieveTestStudyUid = "1.2.9";
constexpr const char* ctSeries = "1.2.9.1";
constexpr const char* otSeries = "1.2.9.2";
// Asked of a converted object: RLE, so that the server converts it into a file charged to its client.
const QString acceptRle
    = acceptDicom + QStringLiteral("; transfer-syntax=") + QLatin1String(UID_RLELosslessTransferSyntax);
// How long a test waits for an event before it calls its absence a fault: far past what a busy
// two-core machine takes.
constexpr int wadoRetrieveFaultBoundMs = 180000;

// One object of the test study: its series, its pixel layout and the syntax it is stored in.
struct Fixture {
    const char* sopInstanceUid;
    const char* seriesUid;
    bool eightBit;
    E_TransferSyntax stored;
    const char* proposal;  // the storescu option that proposes the stored syntax
};

// Four 16-bit CT objects (explicit VR, JPEG-LS, RLE, JPEG 2000) and two 8-bit objects (JPEG
// baseline, explicit VR) in a second series.
const std::vector<Fixture> fixtures{
    {"1.2.9.1.1", ctSeries, false, EXS_LittleEndianExplicit, "-xe"},
    {"1.2.9.1.2", ctSeries, false, EXS_JPEGLSLossless, "-xt"},
    {"1.2.9.1.3", ctSeries, false, EXS_RLELossless, "-xr"},
    {"1.2.9.1.4", ctSeries, false, EXS_JPEG2000LosslessOnly, "-xv"},
    {"1.2.9.2.1", otSeries, true, EXS_JPEGProcess1, "-xy"},
    {"1.2.9.2.2", otSeries, true, EXS_LittleEndianExplicit, "-xe"},
};

std::unique_ptr<DcmDataset> pixels(bool eightBit, const char* sopInstanceUid)
{
    if (!eightBit)
        return TestDatasets::image({UID_CTImageStorage, "CT"}, sopInstanceUid);
    PixelImages::Shape shape;
    shape.bitsAllocated = 8;
    shape.bitsStored = 8;
    auto dataset = PixelImages::make(shape);
    dataset->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid);
    dataset->putAndInsertString(DCM_PatientID, "P9");
    return dataset;
}

std::unique_ptr<DcmFileFormat> parseFile(const QByteArray& bytes)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
    stream.setEos();
    file->transferInit();
    const OFCondition read = file->read(stream);
    file->transferEnd();
    return read.good() ? std::move(file) : nullptr;
}

std::string stringOf(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    item.findAndGetOFString(tag, value);
    return value.c_str();
}

// The study 1.2.9 (patient P9) of the fixtures.
class WadoRetrieveTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        int number = 0;
        for (const Fixture& fixture : fixtures) {
            std::unique_ptr<DcmDataset> dataset = pixels(fixture.eightBit, fixture.sopInstanceUid);
            dataset->putAndInsertString(DCM_StudyInstanceUID, wadoRetrieveTestStudyUid);
            dataset->putAndInsertString(DCM_SeriesInstanceUID, fixture.seriesUid);
            dataset->putAndInsertString(DCM_SeriesNumber, fixture.seriesUid == ctSeries ? "1" : "2");
            dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(++number).constData());
            nativePixels[fixture.sopInstanceUid] = PixelImages::nativeBytes(*dataset);
            ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, fixture.stored).good()) << fixture.sopInstanceUid;
            const QString path = dir.filePath(QString::fromLatin1(fixture.sopInstanceUid) + QStringLiteral(".dcm"));
            DcmFileFormat file(dataset.get());
            ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), fixture.stored).good());
            ASSERT_NO_FATAL_FAILURE(storeFile(path, QLatin1String(fixture.proposal)));
        }
        ASSERT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), int(fixtures.size()));
    }

    QByteArray storedBytes(const QString& sopInstanceUid) const
    {
        QFile file(storedFile(sopInstanceUid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QString instancePath(const Fixture& fixture)
    {
        return QStringLiteral("/studies/%1/series/%2/instances/%3")
            .arg(QLatin1String(wadoRetrieveTestStudyUid), QLatin1String(fixture.seriesUid),
                 QLatin1String(fixture.sopInstanceUid));
    }

    // The object "<series>.1" of 16-bit noise in a study of its own, stored as explicit VR little
    // endian: converted, it is as large as its pixels. Its instance path.
    QString storeNoise(const char* study, const char* series, Uint16 rows, Uint16 columns, int frames)
    {
        PixelImages::Shape shape = PixelImages::sized(rows, columns, 16, 1);
        shape.frames = frames;
        const std::unique_ptr<DcmDataset> dataset = PixelImages::makeInstance(shape, study, series, "P10");
        std::vector<Uint16> noise(std::size_t(rows) * columns * std::size_t(frames));
        std::mt19937 random(7);
        for (Uint16& sample : noise)
            sample = Uint16(random());
        dataset->putAndInsertUint16Array(DCM_PixelData, noise.data(), static_cast<unsigned long>(noise.size()));
        const QString path = dir.filePath(QLatin1String(series) + QStringLiteral(".dcm"));
        EXPECT_TRUE(DcmFileFormat(dataset.get())
                        .saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit)
                        .good());
        storeFile(path, QStringLiteral("-xe"));
        return QStringLiteral("/studies/%1/series/%2/instances/%2.1").arg(QLatin1String(study), QLatin1String(series));
    }

    // The files converted for answers in the work folder.
    static QFileInfoList convertedFiles()
    {
        return QDir(ServicesSettings::instance()->workFolder())
            .entryInfoList({QStringLiteral("wado-converted-*")}, QDir::Files);
    }

    std::map<std::string, std::vector<Uint8>> nativePixels;
};

}  // namespace

TEST_P(WadoRetrieveTest, StudySeriesAndInstanceComeBackAsStored)
{
    struct Case {
        QString path;
        QString accept;
        std::vector<const char*> uids;
    };
    const QString study = QStringLiteral("/studies/1.2.9");
    const std::vector<Case> cases{
        {study, acceptDicom, {"1.2.9.1.1", "1.2.9.1.2", "1.2.9.1.3", "1.2.9.1.4", "1.2.9.2.1", "1.2.9.2.2"}},
        {study,
         acceptDicom + QStringLiteral("; transfer-syntax=*"),
         {"1.2.9.1.1", "1.2.9.1.2", "1.2.9.1.3", "1.2.9.1.4", "1.2.9.2.1", "1.2.9.2.2"}},
        {study + QStringLiteral("/series/1.2.9.2"),
         QStringLiteral("Accept: application/dicom"),
         {"1.2.9.2.1", "1.2.9.2.2"}},
        {instancePath(fixtures[1]), QStringLiteral("Accept: image/png"), {"1.2.9.1.2"}},
    };
    const std::vector<HttpAnswer> answers = getEachCase(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        EXPECT_EQ(answer.status, 200) << c.path.toStdString();
        EXPECT_TRUE(answer.header(QStringLiteral("content-type"))
                        .startsWith(QStringLiteral("multipart/related; type=application/dicom; boundary=")));
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok) << parts.error.toStdString();
        ASSERT_EQ(parts.parts.size(), int(c.uids.size())) << c.path.toStdString();
        for (int i = 0; i < parts.parts.size(); ++i) {
            const Http::MultipartPart& part = parts.parts.at(i);
            const QString uid = QLatin1String(c.uids.at(size_t(i)));
            const QByteArray stored = storedBytes(uid);
            ASSERT_FALSE(stored.isEmpty()) << c.uids.at(size_t(i));
            EXPECT_TRUE(part.data == stored) << c.uids.at(size_t(i));
            EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-type")),
                      QStringLiteral("application/dicom"));
            EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-length")).toLongLong(), stored.size());
            EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-disposition")),
                      QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(uid));
        }
    }
}

TEST_P(WadoRetrieveTest, ObjectsAreConvertedToTheRequestedSyntax)
{
    struct Case {
        size_t fixture;
        const char* requested;
        const char* expected;
    };
    const std::vector<Case> cases{
        {1, UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax},  // from JPEG-LS
        {2, UID_JPEGProcess14SV1TransferSyntax, UID_JPEGProcess14SV1TransferSyntax},  // from RLE
        {0, UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEG2000LosslessOnlyTransferSyntax},
        {3, UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax},  // from JPEG 2000
        {5, UID_JPEGProcess1TransferSyntax, UID_JPEGProcess1TransferSyntax},
        {4, UID_JPEGLSLosslessTransferSyntax, UID_JPEGLSLosslessTransferSyntax},  // from JPEG baseline
        {4, UID_JPEGProcess1TransferSyntax, UID_JPEGProcess1TransferSyntax},  // its own syntax
        {0, UID_RLELosslessTransferSyntax, UID_RLELosslessTransferSyntax},
        {1, "1.2.840.10008.1.2.4.100", UID_LittleEndianExplicitTransferSyntax},  // no target
    };
    for (const Case& c : cases) {
        const Fixture& fixture = fixtures.at(c.fixture);
        const std::string label = std::string(fixture.sopInstanceUid) + " to " + c.requested;
        const HttpAnswer answer = get(
            instancePath(fixture), {acceptDicom + QStringLiteral("; transfer-syntax=") + QLatin1String(c.requested)});
        EXPECT_EQ(answer.status, 200) << label;
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok && parts.parts.size() == 1) << label;
        const QByteArray& bytes = parts.parts.first().data;
        EXPECT_EQ(Http::Headers::value(parts.parts.first().headers, QStringLiteral("content-length")).toInt(),
                  bytes.size());
        const std::unique_ptr<DcmFileFormat> file = parseFile(bytes);
        ASSERT_TRUE(file) << label;
        EXPECT_EQ(stringOf(*file->getMetaInfo(), DCM_TransferSyntaxUID), c.expected) << label;
        DcmDataset& dataset = *file->getDataset();
        EXPECT_EQ(stringOf(dataset, DCM_SOPInstanceUID), fixture.sopInstanceUid) << label;
        ASSERT_TRUE(dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) << label;
        const bool lossy
            = fixture.stored == EXS_JPEGProcess1 || std::string(c.expected) == UID_JPEGProcess1TransferSyntax;
        if (!lossy) {
            EXPECT_TRUE(PixelImages::nativeBytes(dataset) == nativePixels.at(fixture.sopInstanceUid)) << label;
        }
    }
}

// A whole study converted comes complete: every object once, in series and instance order, each
// part as long as it says and in the syntax asked for, lossless pixels unchanged; the converted
// files the answer was streamed from are gone afterwards.
TEST_P(WadoRetrieveTest, AConvertedStudyComesCompleteAndLeavesNoFilesBehind)
{
    for (const char* target : {UID_LittleEndianExplicitTransferSyntax, UID_JPEGLSLosslessTransferSyntax}) {
        const HttpAnswer answer = get(QStringLiteral("/studies/1.2.9"),
                                      {acceptDicom + QStringLiteral("; transfer-syntax=") + QLatin1String(target)});
        EXPECT_EQ(answer.status, 200) << target;
        // Made as it is sent: its length is not known before.
        EXPECT_EQ(answer.header(QStringLiteral("transfer-encoding")), QStringLiteral("chunked")) << target;
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok) << parts.error.toStdString();
        ASSERT_EQ(parts.parts.size(), int(fixtures.size())) << target;
        for (int i = 0; i < parts.parts.size(); ++i) {
            const Fixture& fixture = fixtures.at(size_t(i));
            const std::string label = std::string(fixture.sopInstanceUid) + " to " + target;
            const Http::MultipartPart& part = parts.parts.at(i);
            EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-length")).toInt(), part.data.size())
                << label;
            const std::unique_ptr<DcmFileFormat> file = parseFile(part.data);
            ASSERT_TRUE(file) << label;
            EXPECT_EQ(stringOf(*file->getMetaInfo(), DCM_TransferSyntaxUID), target) << label;
            DcmDataset& dataset = *file->getDataset();
            EXPECT_EQ(stringOf(dataset, DCM_SOPInstanceUID), fixture.sopInstanceUid) << label;
            ASSERT_TRUE(dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) << label;
            if (fixture.stored != EXS_JPEGProcess1) {
                EXPECT_TRUE(PixelImages::nativeBytes(dataset) == nativePixels.at(fixture.sopInstanceUid)) << label;
            }
        }
    }
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    EXPECT_TRUE(waitUntil([&] { return filesUnder(temporary).isEmpty(); }, 5000))
        << filesUnder(temporary).join(' ').toStdString();
}

// dcmdump, which none of this program's code reads, sees the converted object as explicit VR
// little endian with its own SOP Instance UID.
// Clients that close after one answer (Connection: close, HTTP/1.0) get all of it: stored files,
// files converted for the answer, frames cut from a file.
TEST_P(WadoRetrieveTest, AnswersArriveWholeWhenTheConnectionClosesAfterThem)
{
    const QString study = QStringLiteral("/studies/1.2.9");
    expectWholeWhenClosing({
        {study, acceptDicom},
        {study, acceptDicom + QStringLiteral("; transfer-syntax=") + explicitLittleEndian},
        {study + QStringLiteral("/series/") + QLatin1String(ctSeries), acceptDicom},
        {instancePath(fixtures[1]) + QStringLiteral("/frames/1"),
         QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"")},
    });
}

TEST_P(WadoRetrieveTest, AJpegLsObjectComesBackAsExplicitLittleEndian)
{
    const HttpAnswer answer = get(QStringLiteral("/studies/1.2.9/series/1.2.9.1"),
                                  {acceptDicom + QStringLiteral("; transfer-syntax=1.2.840.10008.1.2.1")});
    EXPECT_EQ(answer.status, 200);
    const Http::MultipartParser::Result parts = partsOf(answer);
    ASSERT_TRUE(parts.ok && parts.parts.size() == 4);
    const QString path = dir.filePath(QStringLiteral("converted.dcm"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(parts.parts.at(1).data);
    file.close();
    const ToolResult dump = runTool(QStringLiteral("dcmdump"), {path});
    ASSERT_TRUE(dump.finished && dump.exitCode == 0) << dump.output.toStdString();
    EXPECT_TRUE(dump.output.contains(QStringLiteral("(0002,0010) UI =LittleEndianExplicit")))
        << dump.output.toStdString();
    EXPECT_TRUE(dump.output.contains(QStringLiteral("(0008,0018) UI [1.2.9.1.2]"))) << dump.output.toStdString();
    EXPECT_TRUE(dump.output.contains(QStringLiteral("(7fe0,0010) OW"))) << dump.output.toStdString();
}

TEST_P(WadoRetrieveTest, MissingFilesAreLeftOutBeforeTheAnswerStarts)
{
    ASSERT_TRUE(QFile::remove(storedFile(QStringLiteral("1.2.9.2.1"))));
    struct Case {
        QString path;
        QString accept;
        int status;
        int parts;
    };
    const QString converted = acceptDicom + QStringLiteral("; transfer-syntax=1.2.840.10008.1.2.1");
    const std::vector<Case> cases{
        {QStringLiteral("/studies/1.2.9"), acceptDicom, 206, 5},
        {QStringLiteral("/studies/1.2.9"), converted, 206, 5},
        {QStringLiteral("/studies/1.2.9/series/1.2.9.2"), acceptDicom, 206, 1},
        {instancePath(fixtures[4]), acceptDicom, 404, 0},
        {instancePath(fixtures[4]), converted, 404, 0},
    };
    const std::vector<HttpAnswer> answers = getEachCase(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString() << " " << c.accept.toStdString();
        if (c.parts == 0) {
            EXPECT_TRUE(answer.body.isEmpty());
            continue;
        }
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok) << parts.error.toStdString();
        EXPECT_EQ(parts.parts.size(), c.parts) << c.path.toStdString();
        if (c.accept == converted) {
            // Made as it is sent: its length is not known before.
            EXPECT_EQ(answer.header(QStringLiteral("transfer-encoding")), QStringLiteral("chunked"));
        } else {
            EXPECT_EQ(answer.header(QStringLiteral("content-length")).toLongLong(), answer.body.size());
        }
    }
    const HttpAnswer metadata
        = get(QStringLiteral("/studies/1.2.9/metadata"), {QStringLiteral("Accept: application/dicom+json")});
    EXPECT_EQ(metadata.status, 206);
    EXPECT_EQ(QJsonDocument::fromJson(metadata.body).array().size(), 5);
}

// Objects holding a frame that can't be decoded, among whole ones of their study, asked for in
// explicit VR little endian: each is left out before a byte of it is sent (a part cut where its
// frame failed would end the connection), and the others come whole, the answer ended. (Its status
// is the one the first part made gives: the rest are made as it is sent.)
TEST_P(WadoRetrieveTest, ObjectsWithAFrameThatFailsToDecodeAreLeftOutAndTheRestComeWhole)
{
    const std::vector<BrokenFrames::Object> objects
        = BrokenFrames::write(dir.filePath(QStringLiteral("broken")), QStringLiteral("1.2.8"), "P8");
    ASSERT_FALSE(objects.empty());
    for (const BrokenFrames::Object& object : objects)
        ASSERT_NO_FATAL_FAILURE(storeFile(object.path, QStringLiteral("-xt")));
    const HttpAnswer answer = get(QStringLiteral("/studies/1.2.8"),
                                  {acceptDicom + QStringLiteral("; transfer-syntax=") + explicitLittleEndian});
    const Http::MultipartParser::Result parts = partsOf(answer);
    ASSERT_TRUE(parts.ok) << parts.error.toStdString();
    QStringList sent;
    for (const Http::MultipartPart& part : parts.parts) {
        EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-length")).toInt(), part.data.size());
        const std::unique_ptr<DcmFileFormat> file = parseFile(part.data);
        ASSERT_TRUE(file);
        EXPECT_EQ(stringOf(*file->getMetaInfo(), DCM_TransferSyntaxUID), UID_LittleEndianExplicitTransferSyntax);
        const QString uid = QString::fromStdString(stringOf(*file->getDataset(), DCM_SOPInstanceUID));
        sent << uid;
        DcmFileFormat stored;
        ASSERT_TRUE(stored.loadFile(QFile::encodeName(storedFile(uid)).constData()).good()) << uid.toStdString();
        ASSERT_TRUE(stored.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        EXPECT_TRUE(PixelImages::nativeBytes(*file->getDataset()) == PixelImages::nativeBytes(*stored.getDataset()))
            << uid.toStdString();
    }
    EXPECT_EQ(sent, BrokenFrames::uids(objects, false));
}

TEST_P(WadoRetrieveTest, RequestsThatNameNothingOrRefuseEveryTypeGetNoBody)
{
    struct Case {
        const char* path;
        QString accept;
        int status;
    };
    const QString json = QStringLiteral("Accept: application/dicom+json");
    const std::vector<Case> cases{
        // Without an Accept header anything is acceptable: the default type.
        {"/studies/1.2.7?accept=application/dicom", QStringLiteral("Accept:"), 404},
        {"/studies/1.2.7/metadata", QStringLiteral("Accept:"), 404},
        {"/studies/1.2.7", acceptDicom, 404},
        {"/studies/1.2.7/metadata", json, 404},
        {"/studies/1.2.9/series/1.2.9.2/instances/1.2.9.1.1", acceptDicom, 404},  // of the other series
        {"/studies/1.2.9/series/1.2.9.1/instances/1.2.9.1.1/metadata", json, 200},
        {"/studies/1.2.9/series/1.2.9.1/instances/1.2.9.1.*", acceptDicom, 404},
        {"/studies/*/series/1.2.9.1", acceptDicom, 404},
        {"/studies/1.2.9/series/1.2.9.1/instances/1.2.9.1.1/bulk/00100010", acceptDicom, 400},
    };
    std::vector<std::pair<QString, QStringList>> requests;
    for (const Case& c : cases)
        requests.push_back({QLatin1String(c.path), {c.accept}});
    const std::vector<HttpAnswer> answers = getEach(requests);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        EXPECT_EQ(answer.status, c.status) << c.path;
        if (c.status != 200) {
            EXPECT_TRUE(answer.body.isEmpty()) << c.path;
        }
    }
}

// Pixel data, native or compressed, is named by the URL of the object's bulk data, never inline.
TEST_P(WadoRetrieveTest, XmlMetadataIsOnePartPerObjectNamingPixelDataByUrl)
{
    const HttpAnswer answer = get(QStringLiteral("/studies/1.2.9/series/1.2.9.1/metadata"),
                                  {QStringLiteral("Accept: multipart/related; type=\"application/dicom+xml\"")});
    EXPECT_EQ(answer.status, 200);
    const Http::MultipartParser::Result parts = partsOf(answer);
    ASSERT_TRUE(parts.ok && parts.parts.size() == 4);
    for (const Http::MultipartPart& part : parts.parts) {
        EXPECT_TRUE(part.data.contains("<NativeDicomModel"));
        const int pixelData = part.data.indexOf("tag=\"7FE00010\"");
        ASSERT_GE(pixelData, 0);
        const QByteArray named
            = part.data.mid(pixelData, part.data.indexOf("</DicomAttribute>", pixelData) - pixelData);
        EXPECT_TRUE(named.contains("<BulkData uri=\""
                                   + url(QStringLiteral("/studies/1.2.9/series/1.2.9.1/instances/")).toLatin1()))
            << named.toStdString();
        EXPECT_TRUE(named.endsWith("/bulk/7fe00010\"/>\n")) << named.toStdString();
        EXPECT_FALSE(part.data.contains("<InlineBinary>"));
    }
}

// pydicom reads the metadata of every level as DICOM JSON and follows each pixel data URL, which
// must give the object's native samples.
TEST_P(WadoRetrieveTest, MetadataParsesWithAnIndependentReaderAndItsBulkDataUrlsAnswer)
{
    const QString script
        = QString::fromLatin1(TestPaths::sourceDir) + QStringLiteral("/tests/dicomweb/check_wado_metadata.py");
    const QStringList urls{url(QStringLiteral("/studies/1.2.9/metadata")),
                           url(QStringLiteral("/studies/1.2.9/series/1.2.9.2/metadata")),
                           url(instancePath(fixtures[0]) + QStringLiteral("/metadata"))};
    web->setAcceptUnknown(true);
    const ToolResult result = runTool(QStringLiteral("/usr/bin/python3"), QStringList{script} + urls);
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("9 instances, 9 pixel data"))) << result.output.toStdString();
}

// A client that asks an object converted into RLE (8 MiB of noise: more than the connection's
// buffers hold) and reads nothing: the file converted for it is charged to its address, whole, while
// the answer waits on it. The charge goes back, and the file goes, once the answer is read to its
// end, and as soon as a client that read nothing goes away.
TEST_P(WadoRetrieveTest, AConvertedFileIsChargedToItsReaderWhileItsAnswerIsHeld)
{
    const QString path = storeNoise("1.2.10", "1.2.10.1", 1024, 1024, 4);
    SharedRoom& kept = PeerBytes::process();
    const std::string reader = "127.0.0.3";
    // Whole in the work folder and charged, the answer held by its reader.
    const auto chargedWhole = [&kept, &reader] {
        const QFileInfoList files = convertedFiles();
        return files.size() == 1 && kept.heldBy(reader) > 0
            && kept.heldBy(reader) == std::uint64_t(files.front().size());
    };
    const auto givenBack = [&kept, &reader] { return kept.heldBy(reader) == 0 && convertedFiles().isEmpty(); };
    std::uint64_t charged = 0;
    {
        RawHttpClient client(web->port(), QHostAddress(QString::fromStdString(reader)));
        ASSERT_TRUE(client.send(client.getRequest(path, {acceptRle, QStringLiteral("Connection: close")})));
        ASSERT_TRUE(waitUntil(chargedWhole, wadoRetrieveFaultBoundMs));
        charged = kept.heldBy(reader);
        EXPECT_GT(charged, 8u * 1024 * 1024);
        const std::optional<RawAnswer> answer = client.readToClose(wadoRetrieveFaultBoundMs);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        const Http::MultipartParser::Result parts
            = Http::MultipartParser::parse(Http::Headers::value(answer->headers, "content-type"), answer->body);
        ASSERT_TRUE(parts.ok && parts.parts.size() == 1) << parts.error.toStdString();
        EXPECT_EQ(std::uint64_t(parts.parts.first().data.size()), charged);
        EXPECT_TRUE(waitUntil(givenBack, wadoRetrieveFaultBoundMs));
    }
    {
        RawHttpClient client(web->port(), QHostAddress(QString::fromStdString(reader)));
        ASSERT_TRUE(client.send(client.getRequest(path, {acceptRle})));
        ASSERT_TRUE(waitUntil(chargedWhole, wadoRetrieveFaultBoundMs));
        EXPECT_EQ(kept.heldBy(reader), charged);
    }
    EXPECT_TRUE(waitUntil(givenBack, wadoRetrieveFaultBoundMs));
}

// A client reads an object converted into RLE (8 MiB of noise), its file taking the whole room of
// bytes kept for peers (4 MiB here), while another address asks a small object converted. A client
// reading at 0.25 Mbit/s (3,200 bytes every 100 ms) still moves: it is not ended, the other is
// answered past the room while the slow one holds its room, and, let go, the slow one gets the same
// bytes as a client reading at once. A client that reads nothing gives way: its connection is ended,
// its room given back and its file gone.
TEST_P(WadoRetrieveTest, ASlowReaderOfAConversionIsServedWholeAndAStalledOneGivesWayToAnotherAddress)
{
    const QString large = storeNoise("1.2.11", "1.2.11.1", 1024, 1024, 4);
    const QString small = storeNoise("1.2.12", "1.2.12.1", 256, 128, 1);
    SharedRoom& kept = PeerBytes::process();
    constexpr std::uint64_t room = 4 * 1024 * 1024;
    PeerBytes::setTotal(room);
    const auto restore = qScopeGuard([] { PeerBytes::setTotal(PeerBytes::defaultTotal); });
    web->setAcceptUnknown(true);
    HttpCall fast = call(large, {acceptRle});
    fast.from = QStringLiteral("127.0.0.2");
    const HttpAnswer fastAnswer = send(fast);
    ASSERT_EQ(fastAnswer.status, 200);
    const struct {
        const char* pace;
        qint64 bytesPerTick;
        bool ended;
    } readers[] = {
        {"0.25 Mbit/s", 3200, false},
        {"stalled", 0, true},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.pace);
        std::atomic<bool> paced{true};
        std::optional<RawAnswer> slow;
        std::thread reading([this, &large, &paced, &slow, &reader] {
            RawHttpClient client(web->port(), QHostAddress(QStringLiteral("127.0.0.3")));
            if (client.send(client.getRequest(large, {acceptRle, QStringLiteral("Connection: close")})))
                slow = client.readToCloseAt(
                    reader.bytesPerTick, std::chrono::milliseconds(100), [&paced] { return paced.load(); },
                    wadoRetrieveFaultBoundMs);
        });
        const auto letGo = [&paced, &reading] {
            paced = false;
            if (reading.joinable())
                reading.join();
        };
        const auto stopReading = qScopeGuard(letGo);
        ASSERT_TRUE(waitUntil([&kept] { return kept.heldBy("127.0.0.3") == room; }, wadoRetrieveFaultBoundMs));
        HttpCall other = call(small, {acceptRle});
        other.from = QStringLiteral("127.0.0.2");
        EXPECT_EQ(send(other).status, 200);
        if (reader.ended) {
            EXPECT_TRUE(waitUntil([&kept] { return kept.heldBy("127.0.0.3") == 0 && convertedFiles().isEmpty(); },
                                  wadoRetrieveFaultBoundMs));
        } else {
            EXPECT_EQ(kept.heldBy("127.0.0.3"), room) << "the slow reader's room went before the other was answered";
        }
        letGo();
        ASSERT_TRUE(slow) << "no answer, or the connection stayed open";
        EXPECT_EQ(slow->status, 200);
        const HttpAnswer slowAnswer{
            slow->status,
            {{QStringLiteral("content-type"), Http::Headers::value(slow->headers, "content-type")}},
            slow->body};
        EXPECT_EQ(withFixedBoundary(slowAnswer) == withFixedBoundary(fastAnswer), !reader.ended);
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(WadoRetrieveTest);
