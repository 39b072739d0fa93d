#include "WadoStoredObjectsTest.h"
#include "dimse/DcmtkTool.h"

#include "core/AllocationBudget.h"
#include "core/PixelMemory.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "dicom/records/AETitle.h"
#include "support/Codestreams.h"
#include "support/Encapsulated.h"
#include "support/PixelImages.h"
#include "support/ProcessMemory.h"
#include "support/StoredPeers.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString boundsGetter = QStringLiteral("GETTER");

// An object of a few bytes whose attributes announce the picture: a real 8 x 8 frame encoded in the
// syntax, then given other Rows and Columns.
struct BoundsRow {
    const char* series;
    E_TransferSyntax syntax;
    const char* proposal;
    Uint16 samples;
    Uint16 bitsAllocated;
    Uint16 rows;
    Uint16 columns;
    // Whether its frames hold what they announce: a real object, answered as today.
    bool real;
    // Stored in explicit VR little endian: a retrieval in that syntax sends it as stored, undecoded.
    bool asStored = false;
    // Also got by C-GET (whose refusal of one row stands for all: getscu takes seconds to end after
    // a failed sub-operation).
    bool byCGet = true;
};

const BoundsRow boundsRows[] = {
    {"1.2.9.1", EXS_JPEGProcess1, "-xy", 1, 8, 46340, 46340, false},
    {"1.2.9.2", EXS_JPEGProcess1, "-xy", 3, 8, 65535, 65535, false, false, false},
    {"1.2.9.3", EXS_RLELossless, "-xr", 3, 8, 65535, 65535, false, false, false},
    {"1.2.9.4", EXS_JPEG2000LosslessOnly, "-xv", 1, 16, 4096, 4096, false, false, false},
    {"1.2.9.5", EXS_LittleEndianExplicit, "-xe", 1, 16, 4096, 4096, false, true},
    {"1.2.9.6", EXS_JPEGProcess1, "-xy", 1, 8, 8, 8, true},
};

// A real object of three 8 x 8 x 16-bit frames, stored RLE compressed.
constexpr const char* multiFrameSeries = "1.2.9.7";

// Objects whose fragments are laid out by hand, stored JPEG baseline: two real 16 x 16 frames, the
// first cut in two fragments, no offset table; two frames announced, one fragment holding a
// progressive frame header of 34,000 x 34,000; and a JPEG 2000 codestream agreeing with its
// 255 x 255 frame but cut in tiles of one pixel (65,025 of them, as many as a codestream may have),
// whose decoder would allocate far past its grant.
constexpr const char* spanningSeries = "1.2.9.8";
constexpr const char* progressiveSeries = "1.2.9.9";
constexpr const char* tilesSeries = "1.2.9.10";

Encapsulated::Bytes bytesOf(const QByteArray& bytes)
{
    return Encapsulated::Bytes(bytes.cbegin(), bytes.cend());
}

std::unique_ptr<DcmDataset> handLaidObject(const char* series, Uint16 size, Uint16 frames)
{
    PixelImages::Shape shape = PixelImages::sized(size, size, 8, 1);
    shape.frames = frames;
    return PixelImages::makeInstance(shape, "1.2.9", series, "P9");
}

std::unique_ptr<DcmDataset> spanningObject()
{
    std::unique_ptr<DcmDataset> dataset = handLaidObject(spanningSeries, 16, 2);
    if (TransferSyntaxConversion::convert(*dataset, EXS_JPEGProcess1).bad())
        return nullptr;
    const std::vector<Encapsulated::Bytes> frames = Encapsulated::fragments(*dataset, EXS_JPEGProcess1);
    if (frames.size() != 2)
        return nullptr;
    std::vector<Encapsulated::Bytes> fragments = Encapsulated::split(frames[0], 2);
    fragments.push_back(frames[1]);
    Encapsulated::replace(*dataset, fragments, EXS_JPEGProcess1);
    return dataset;
}

std::unique_ptr<DcmDataset> progressiveObject()
{
    std::unique_ptr<DcmDataset> dataset = handLaidObject(progressiveSeries, 16, 2);
    Encapsulated::replace(*dataset, {bytesOf(Codestreams::jpegHeader(0xC2, 34000, 34000))}, EXS_JPEGProcess2_4);
    return dataset;
}

std::unique_ptr<DcmDataset> tilesObject()
{
    std::unique_ptr<DcmDataset> dataset = handLaidObject(tilesSeries, 255, 1);
    Encapsulated::replace(*dataset, {bytesOf(Codestreams::jpeg2000(255, 255, 1, 5, false))}, EXS_JPEG2000LosslessOnly);
    return dataset;
}

struct HandLaid {
    const char* series;
    std::unique_ptr<DcmDataset> (*make)();
    E_TransferSyntax syntax;
    const char* proposal;
};

const HandLaid handLaidObjects[] = {
    {spanningSeries, &spanningObject, EXS_JPEGProcess1, "-xy"},
    {progressiveSeries, &progressiveObject, EXS_JPEGProcess2_4, "-xx"},
    {tilesSeries, &tilesObject, EXS_JPEG2000LosslessOnly, "-xv"},
};

std::unique_ptr<DcmDataset> multiFrameObject()
{
    PixelImages::Shape shape = PixelImages::sized(8, 8, 16, 1);
    shape.frames = 3;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.9.7.1");
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.9");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, multiFrameSeries);
    dataset->putAndInsertString(DCM_PatientID, "P9");
    if (TransferSyntaxConversion::convert(*dataset, EXS_RLELossless).bad())
        return nullptr;
    return dataset;
}

QString instancePath(const BoundsRow& row)
{
    return QStringLiteral("/studies/1.2.9/series/%1/instances/%1.1").arg(QLatin1String(row.series));
}

std::unique_ptr<DcmDataset> boundsObject(const BoundsRow& row)
{
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(PixelImages::sized(8, 8, row.bitsAllocated, row.samples));
    const QByteArray instance = QByteArray(row.series) + ".1";
    dataset->putAndInsertString(DCM_SOPInstanceUID, instance.constData());
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.9");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, row.series);
    dataset->putAndInsertString(DCM_PatientID, "P9");
    if (TransferSyntaxConversion::convert(*dataset, row.syntax).bad())
        return nullptr;
    dataset->putAndInsertUint16(DCM_Rows, row.rows);
    dataset->putAndInsertUint16(DCM_Columns, row.columns);
    return dataset;
}

// The objects of the table stored through the store service as they are, and a peer that may get
// them with C-GET.
class WadoPixelBoundsTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        for (const BoundsRow& row : boundsRows) {
            std::unique_ptr<DcmDataset> dataset = boundsObject(row);
            ASSERT_TRUE(dataset) << row.series;
            const QString path = dir.filePath(QLatin1String(row.series) + QStringLiteral(".dcm"));
            ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(QFile::encodeName(path).constData(), row.syntax).good());
            ASSERT_NO_FATAL_FAILURE(storeFile(path, QLatin1String(row.proposal)));
        }
        const std::unique_ptr<DcmDataset> multiFrame = multiFrameObject();
        ASSERT_TRUE(multiFrame);
        const QString path = dir.filePath(QStringLiteral("multi-frame.dcm"));
        ASSERT_TRUE(
            DcmFileFormat(multiFrame.get()).saveFile(QFile::encodeName(path).constData(), EXS_RLELossless).good());
        ASSERT_NO_FATAL_FAILURE(storeFile(path, QStringLiteral("-xr")));
        for (const HandLaid& object : handLaidObjects) {
            const std::unique_ptr<DcmDataset> dataset = object.make();
            ASSERT_TRUE(dataset) << object.series;
            const QString file = dir.filePath(QLatin1String(object.series) + QStringLiteral(".dcm"));
            ASSERT_TRUE(
                DcmFileFormat(dataset.get()).saveFile(QFile::encodeName(file).constData(), object.syntax).good());
            ASSERT_NO_FATAL_FAILURE(storeFile(file, QLatin1String(object.proposal)));
        }
        ASSERT_TRUE(
            storePeer(AETitle(-1, boundsGetter, QStringLiteral("127.0.0.1"), 0, false, AERights::Find | AERights::Get,
                              static_cast<int>(AETitleType::Dicom), QString(), QString(), QString())));
        peers.reload();
    }

    // getscu (accepting uncompressed syntaxes only) of the instance into a fresh folder; the files
    // it received.
    QStringList getUncompressed(const BoundsRow& row, ToolResult& result)
    {
        QTemporaryDir received;
        return getUncompressed(QLatin1String(row.series), received, result);
    }
    // The same of the series' one instance into the folder.
    QStringList getUncompressed(const QString& series, const QTemporaryDir& received, ToolResult& result)
    {
        result = runTool(QStringLiteral("getscu"),
                         {QStringLiteral("-S"), QStringLiteral("-aet"), boundsGetter, QStringLiteral("-aec"),
                          QStringLiteral("PACS_TEST"), QStringLiteral("-od"), received.path(), QStringLiteral("-k"),
                          QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("-k"),
                          QStringLiteral("StudyInstanceUID=1.2.9"), QStringLiteral("-k"),
                          QStringLiteral("SeriesInstanceUID=%1").arg(series), QStringLiteral("-k"),
                          QStringLiteral("SOPInstanceUID=%1.1").arg(series), QStringLiteral("127.0.0.1"),
                          QString::number(storePort)});
        return QDir(received.path()).entryList(QDir::Files);
    }
};

struct BoundsRoute {
    QString name;
    QString path;
    QString accept;
    // The answer of a refused object; a real one gets 200.
    int refusedStatus;
    // Whether it decodes an object stored in explicit VR little endian.
    bool decodesNative = true;
};

std::vector<BoundsRoute> boundsRoutes(const BoundsRow& row)
{
    const QString instance = instancePath(row);
    return {
        {QStringLiteral("rendered frame"), instance + QStringLiteral("/frames/1/rendered"),
         QStringLiteral("Accept: image/jpeg"), 500},
        {QStringLiteral("rendered instance"), instance + QStringLiteral("/rendered"),
         QStringLiteral("Accept: image/jpeg"), 500},
        {QStringLiteral("series thumbnail"),
         QStringLiteral("/studies/1.2.9/series/%1/thumbnail").arg(QLatin1String(row.series)),
         QStringLiteral("Accept: image/jpeg"), 500},
        {QStringLiteral("decoded frame"), instance + QStringLiteral("/frames/1"),
         QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\""), 406},
        {QStringLiteral("instance in explicit little endian"), instance,
         QStringLiteral("Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=1.2.840.10008.1.2.1"),
         406, false},
    };
}

}  // namespace

TEST_P(WadoPixelBoundsTest, FramesAnnouncingMoreThanTheyHoldAreRefusedOnEveryRouteWithMemoryFlat)
{
    constexpr qint64 allowedGrowth = 256ll << 20;
    for (const BoundsRow& row : boundsRows) {
        const std::vector<BoundsRoute> routes = boundsRoutes(row);
        std::vector<std::pair<QString, QStringList>> requests;
        for (const BoundsRoute& route : routes)
            requests.push_back({route.path, {route.accept}});
        const qint64 before = residentBytes();
        peakResidentBytesSinceLastCall();
        const std::vector<HttpAnswer> answers = getEach(requests);
        ToolResult get;
        const QStringList received = row.byCGet ? getUncompressed(row, get) : QStringList();
        const qint64 peak = peakResidentBytesSinceLastCall();
        ASSERT_EQ(answers.size(), routes.size());
        for (std::size_t n = 0; n < routes.size(); ++n) {
            const bool served = row.real || (row.asStored && !routes[n].decodesNative);
            const int expected = served ? 200 : routes[n].refusedStatus;
            EXPECT_EQ(answers[n].status, expected)
                << row.series << " " << routes[n].name.toStdString() << ": " << answers[n].body.left(300).toStdString();
        }
        if (row.byCGet) {
            EXPECT_TRUE(get.finished) << row.series;
            EXPECT_EQ(received.size(), row.real || row.asStored ? 1 : 0) << row.series << get.output.toStdString();
        }
        if (peak > 0) {
            EXPECT_LT(peak - before, allowedGrowth) << row.series;
        }
    }
}

TEST_P(WadoPixelBoundsTest, PicturesThePixelMemoryCouldNeverGrantAreRefusedAtOnceWithoutRetryAfter)
{
    // Room for the real 8 x 8 frame's grant (its decoder's fixed 16 MiB) but not for it and its
    // picture's together.
    PixelMemory::process().setBounds(24ull << 20, PixelMemory::defaultFrameBytes);
    const BoundsRow& real = boundsRows[5];
    const std::vector<HttpAnswer> answers
        = getEach({{instancePath(real) + QStringLiteral("/frames/1/rendered"), {QStringLiteral("Accept: image/jpeg")}},
                   {instancePath(real) + QStringLiteral("/frames/1"),
                    {QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"")}}});
    PixelMemory::process().setBounds(PixelMemory::defaultTotalBytes, PixelMemory::defaultFrameBytes);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, 500);
    EXPECT_TRUE(answers[0].header(QStringLiteral("retry-after")).isEmpty());
    EXPECT_EQ(answers[1].status, 200);
}

// Frames that span fragments are found by their markers as the codecs find them; a codestream the
// frames can't be cut from is still checked; a decoder that allocates past what one request may hold
// (four frame bounds, 64 MiB here) fails alone.
TEST_P(WadoPixelBoundsTest, FragmentLayoutsAreCheckedAndServedAsTheCodecsFindThem)
{
    const QString spanning = QStringLiteral("/studies/1.2.9/series/1.2.9.8/instances/1.2.9.8.1");
    const QString progressive = QStringLiteral("/studies/1.2.9/series/1.2.9.9/instances/1.2.9.9.1");
    const QString tiles = QStringLiteral("/studies/1.2.9/series/1.2.9.10/instances/1.2.9.10.1");
    const QString jpeg = QStringLiteral("Accept: image/jpeg");
    const QString octets = QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"");
    const QString explicitLittle
        = QStringLiteral("Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=1.2.840.10008.1.2.1");
    struct Case {
        QString path;
        QString accept;
        int status;
    };
    std::vector<Case> cases{
        {spanning + QStringLiteral("/frames/2/rendered"), jpeg, 200},
        {spanning + QStringLiteral("/frames/1/rendered"), jpeg, 200},
        {spanning + QStringLiteral("/frames/2"), octets, 200},
        {spanning, explicitLittle, 200},
        {progressive + QStringLiteral("/frames/1/rendered"), jpeg, 500},
        {progressive + QStringLiteral("/frames/1"), octets, 406},
        {progressive, explicitLittle, 406},
    };
    // Where a sanitizer's allocator stands in, nothing holds a decoder to its grant.
    if (AllocationBudget::enforced()) {
        cases.insert(cases.end(),
                     {{tiles + QStringLiteral("/frames/1/rendered"), jpeg, 500},
                      {tiles + QStringLiteral("/frames/1"), octets, 406},
                      {tiles, explicitLittle, 406}});
    }
    PixelMemory::process().setBounds(PixelMemory::defaultTotalBytes, 16ull << 20);
    const qint64 before = residentBytes();
    peakResidentBytesSinceLastCall();
    checkEachCase(cases, [](const Case& c, const HttpAnswer& answer, const std::string& label) {
        EXPECT_EQ(answer.status, c.status) << label << ": " << answer.body.left(300).toStdString();
        if (c.status == 200 && c.accept.contains(QLatin1String("image/jpeg"))) {
            EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("image/jpeg")) << label;
        }
    });
    const qint64 peak = peakResidentBytesSinceLastCall();
    PixelMemory::process().setBounds(PixelMemory::defaultTotalBytes, PixelMemory::defaultFrameBytes);
    if (peak > 0) {
        EXPECT_LT(peak - before, 256ll << 20);
    }
}

// A C-GET into an uncompressed syntax decodes a compressed object one frame at a time into a file it
// sends from: what arrives is what converting the whole stored object gives.
TEST_P(WadoPixelBoundsTest, CGetDecodingFrameByFrameSendsTheWholeConversion)
{
    QTemporaryDir received;
    ToolResult get;
    const QStringList files = getUncompressed(QLatin1String(multiFrameSeries), received, get);
    ASSERT_EQ(files.size(), 1) << get.output.toStdString();
    DcmFileFormat arrived;
    ASSERT_TRUE(arrived.loadFile(QFile::encodeName(received.filePath(files[0])).constData()).good());
    const E_TransferSyntax sent = arrived.getDataset()->getOriginalXfer();
    ASSERT_TRUE(sent == EXS_LittleEndianExplicit || sent == EXS_LittleEndianImplicit) << sent;
    DcmFileFormat stored;
    ASSERT_TRUE(stored.loadFile(QFile::encodeName(storedFile(QStringLiteral("1.2.9.7.1"))).constData()).good());
    ASSERT_EQ(stored.getDataset()->getOriginalXfer(), EXS_RLELossless);
    ASSERT_TRUE(TransferSyntaxConversion::convert(*stored.getDataset(), sent).good());
    const QByteArray whole = TestDatasets::encoded(*stored.getDataset(), sent);
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(TestDatasets::encoded(*arrived.getDataset(), sent), whole);
}

// Nothing here depends on the database server: one is enough.
INSTANTIATE_TEST_SUITE_P(Sql, WadoPixelBoundsTest, ::testing::Values(SqlDialect::Postgres), SqlDialectName());
