/*
 * Stores a fixed set of images, a report, a PDF and a video through the DCMTK tools, then checks
 * what the administration service answers about series and single objects: listings, archives,
 * pictures, tags, payloads, moves and deletions. SetUp() writes each dataset to a file, sends the
 * files in one dcmsend run and goes on only when the index has a row for each. The tests ask over
 * HTTP with get() or ask() and compare the answers with the rows in db and the files from
 * storedFiles(). Tests that need other objects write them with saved() and store them on top of
 * the fixed set.
 */
#include "AdminDataSession.h"
#include "dimse/DcmtkTool.h"
#include "dimse/StorescpPeer.h"

#include "support/StoredPeers.h"
#include "core/PixelMemory.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "support/DocumentObjects.h"
#include "support/DrawnFrames.h"
#include "support/FreePort.h"
#include "support/PixelImages.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "settings/ServicesSettings.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Each UID extends that of its parent, so a plain text filter such as "1.2.6." picks out the files
// of one study. Many tests repeat these values as literals, which have to change with them.
const QString study = QStringLiteral("1.2.5");
const QString ctSeries = QStringLiteral("1.2.5.1");  // 512 x 256 CT, instance numbers 3, 1, 2
const QString mrSeries = QStringLiteral("1.2.5.2");  // 512 x 512 MR in UTF-8
const QString usSeries = QStringLiteral("1.2.5.3");  // 512 x 512 ultrasound
const QString reportSeries = QStringLiteral("1.2.5.4");  // a structured report
const QString documents = QStringLiteral("1.2.6");
const QString pdfObject = QStringLiteral("1.2.6.1.1");  // 10000 bytes, made by pdf2dcm
const QString videoObject = QStringLiteral("1.2.6.2.1");  // 6000 bytes of MPEG-4
// The range rows of the payload test count on this length: 9900-20000 has to run past the end, and
// 10000-10100 has to start just after the last byte, 9999.
constexpr int pdfSize = 10000;
constexpr int videoSize = 6000;

// One row of the table in SetUp(), turned into a file by writeImage(). Rows come before columns,
// so 256, 512 is a picture 512 wide and 256 high, the reverse of the order QSize takes.
struct Image {
    const char* sopClassUid;
    const char* modality;
    QString seriesUid;
    QString sopInstanceUid;
    const char* instanceNumber;
    Uint16 rows;
    Uint16 columns;
};

// The short form of the address, without study and series. Tests append /tags, /payload or a query
// to it.
QString objectPath(const QString& uid)
{
    return QStringLiteral("/v2/objects/") + uid;
}

// The brightest channel of the darkest-to-brightest check rows of a picture.
int brightest(const QImage& image, int fromRow, int toRow, int fromColumn, int toColumn)
{
    // Both ends of each range are included, so the last row of a 150 pixel picture is passed as
    // 149. An empty range gives 0, the same as black.
    int most = 0;
    for (int y = fromRow; y <= toRow; ++y)
        for (int x = fromColumn; x <= toColumn; ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The channels are compared one by one, so a band with a colour cast fails a check for
            // black just as a grey one does.
            most = std::max({most, qRed(pixel), qGreen(pixel), qBlue(pixel)});
        }
    return most;
}

// Images of four series of study 1.2.5 and the two documents of study 1.2.6, sent by the DCMTK
// tools to the store service; the administration service answers about them.
class SeriesObjectEndpointsTest : public AdminDataSession {
protected:
    // These objects arrive through the DICOM store service, so the session asks for the store
    // right, where one that sends nothing can pass 0.
    SeriesObjectEndpointsTest() : AdminDataSession(AERights::Store) { }

    void SetUp() override
    {
        // A fatal failure in a called function ends only that function. The wrapper is what makes
        // SetUp() stop as well, before it writes and sends files without a working session.
        ASSERT_NO_FATAL_FAILURE(AdminDataSession::SetUp());
        // The CT instance numbers run 3, 1, 2 against rising UIDs, so a listing sorted by UID
        // can't pass for one sorted by number.
        const std::vector<Image> images{
            {UID_CTImageStorage, "CT", ctSeries, "1.2.5.1.1", "3", 256, 512},
            {UID_CTImageStorage, "CT", ctSeries, "1.2.5.1.2", "1", 256, 512},
            {UID_CTImageStorage, "CT", ctSeries, "1.2.5.1.3", "2", 256, 512},
            {UID_MRImageStorage, "MR", mrSeries, "1.2.5.2.1", "1", 512, 512},
            {UID_UltrasoundImageStorage, "US", usSeries, "1.2.5.3.1", "1", 512, 512},
        };
        QStringList files;
        for (const Image& image : images)
            files << writeImage(image);
        const auto report = DocumentObjects::structuredReport({"1.2.5", "1.2.5.4", "1.2.5.4.1"});
        files << saved(*report, QStringLiteral("report.dcm"));
        const auto video = DocumentObjects::video({"1.2.6", "1.2.6.2", "1.2.6.2.1"}, videoBytes());
        // The pixel data is an MPEG-4 stream, so the file has to declare that transfer syntax; the
        // default of saved() would declare uncompressed little endian data.
        files << saved(*video, QStringLiteral("video.dcm"), EXS_MPEG4HighProfileLevel4_1);
        ASSERT_NO_FATAL_FAILURE(files << pdfByTool());
        ASSERT_NO_FATAL_FAILURE(send(files));
        // Five images, the report, the video and the PDF make 8 files and so 8 rows. A fatal
        // failure here keeps the test body from running, so a lost object shows up as such and not
        // as a puzzling answer later.
        ASSERT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), files.size());
    }

    QString writeImage(const Image& image) const
    {
        // Kept in a named array because constData() points into it, and the pointer has to stay
        // valid through the call below.
        const QByteArray uid = image.sopInstanceUid.toLatin1();
        const auto dataset
            = TestDatasets::image({image.sopClassUid, image.modality, image.rows, image.columns}, uid.constData());
        dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.5");
        dataset->putAndInsertString(DCM_SeriesInstanceUID, image.seriesUid.toLatin1().constData());
        dataset->putAndInsertString(DCM_InstanceNumber, image.instanceNumber);
        // Half a millimetre a pixel sets the length of the ruler that the annotation test
        // measures: 10 cm are 200 rows.
        dataset->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        dataset->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        dataset->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\0");
        // Only the MR image gets a character set here. The tags test relies on that: its listing
        // is announced with charset=UTF-8, that of a CT image without.
        if (image.seriesUid == mrSeries)
            dataset->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        return saved(*dataset, image.sopInstanceUid + QStringLiteral(".dcm"));
    }

    QString saved(DcmDataset& dataset, const QString& name, E_TransferSyntax syntax = EXS_LittleEndianExplicit) const
    {
        const QString path = dir.filePath(name);
        // The ASSERT macros need a function that returns void, so a failed save is recorded with
        // EXPECT and the path is returned all the same.
        EXPECT_TRUE(DocumentObjects::save(dataset, path, syntax)) << name.toStdString();
        return path;
    }

    static QByteArray pdfBytes()
    {
        // The header line takes 9 bytes and the trailer 7, so 9984 counting bytes between them
        // make exactly pdfSize. The total has to stay even: DICOM pads a value of odd length with
        // one more byte, which would show in the payload.
        QByteArray bytes = "%PDF-1.4\n" + DocumentObjects::countingBytes(pdfSize - 16) + "\n%%EOF\n";
        return bytes;
    }
    // Four bytes replace four, so the length stays at videoSize.
    static QByteArray videoBytes() { return DocumentObjects::countingBytes(videoSize).replace(0, 4, "ftyp"); }

    // An encapsulated PDF made by pdf2dcm, placed in study 1.2.6 by dcmodify.
    QString pdfByTool() const
    {
        const QString source = dir.filePath(QStringLiteral("document.pdf"));
        QFile pdf(source);
        EXPECT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write(pdfBytes());
        // Closing writes out what is still buffered, so that pdf2dcm, a separate process, reads
        // the whole document.
        pdf.close();
        const QString path = dir.filePath(QStringLiteral("pdf.dcm"));
        const ToolResult made = runTool(QStringLiteral("pdf2dcm"), {source, path});
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        // With -nb dcmodify leaves no backup copy beside the file, and each -i inserts an element
        // or overwrites the one there. The UIDs put the PDF into the study of the video but in a
        // series of its own, which lets the deletion test remove one and keep the other.
        const ToolResult placed = runTool(
            QStringLiteral("dcmodify"),
            {QStringLiteral("-nb"), QStringLiteral("-i"), QStringLiteral("(0020,000d)=1.2.6"), QStringLiteral("-i"),
             QStringLiteral("(0020,000e)=1.2.6.1"), QStringLiteral("-i"), QStringLiteral("(0008,0018)=") + pdfObject,
             QStringLiteral("-i"), QStringLiteral("(0010,0020)=PID0002"), path});
        EXPECT_EQ(placed.exitCode, 0) << placed.output.toStdString();
        return path;
    }

    // Returns void because ASSERT_EQ needs that. A failure ends only this function, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop too.
    void send(const QStringList& files) const
    {
        const ToolResult sent = runTool(QStringLiteral("dcmsend"),
                                        QStringList{QStringLiteral("-aet"), senderTitle, QStringLiteral("-aec"),
                                                    ownTitle, QStringLiteral("127.0.0.1"), QString::number(storePort())}
                                            + files);
        ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    }

    // An empty accept or range leaves the header out instead of sending it without a value. Each
    // header goes as two arguments, -H and its text.
    HttpAnswer get(const QString& path, const QString& accept = QString(), const QString& range = QString()) const
    {
        QStringList headers;
        if (!accept.isEmpty())
            headers << QStringLiteral("-H") << QStringLiteral("Accept: ") + accept;
        if (!range.isEmpty())
            headers << QStringLiteral("-H") << QStringLiteral("Range: ") + range;
        return ask(QStringLiteral("GET"), path, headers);
    }
};

}  // namespace

TEST_P(SeriesObjectEndpointsTest, SeriesReadsAsJsonOrZipAndListsItsObjectsByNumber)
{
    const HttpAnswer shortForm = get(QStringLiteral("/v2/series/") + ctSeries);
    ASSERT_EQ(shortForm.status, 200);
    const QJsonObject series = jsonObjectOf(shortForm.body);
    EXPECT_EQ(series[QStringLiteral("uid")].toString(), ctSeries);
    EXPECT_EQ(series[QStringLiteral("objectsCount")].toInt(), 3);
    EXPECT_TRUE(series.contains(QStringLiteral("status")));
    // The study UID of the long form is not compared, even one that does not exist.
    EXPECT_EQ(get(QStringLiteral("/v2/studies/9.9.9/series/") + ctSeries).body, shortForm.body);
    EXPECT_EQ(get(QStringLiteral("/v2/series/9.9.9")).status, 404);

    // A type the series can't be given in is refused with the list of those it can, one a line.
    const HttpAnswer refused = get(QStringLiteral("/v2/series/") + ctSeries, QStringLiteral("text/html"));
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.body, QByteArray("application/json\napplication/zip"));

    const HttpAnswer zip
        = get(QStringLiteral("/v2/studies/1.2.5/series/") + ctSeries, QStringLiteral("application/zip"));
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(zip.header(QStringLiteral("content-disposition")), QStringLiteral("filename=\"series_1.2.5.1\""));
    // zipinfo reads an archive from disk, so the body is saved to a file first and closed before
    // the tool opens it.
    const QString archive = dir.filePath(QStringLiteral("series.zip"));
    QFile saved(archive);
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(zip.body);
    saved.close();
    QStringList entries
        = runTool(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive}).output.split('\n', Qt::SkipEmptyParts);
    // Sorted because the order of the entries in the archive is not what is checked.
    entries.sort();
    EXPECT_EQ(entries, (QStringList{"CT.1.2.5.1.1", "CT.1.2.5.1.2", "CT.1.2.5.1.3"}));
    // The archive in the work folder may outlive the answer for a moment, so its removal is waited
    // for and not checked at once.
    EXPECT_TRUE(waitUntil([this] {
        return QDir(dir.filePath(QStringLiteral("tmp/") + ServicesSettings::workFolderName))
            .entryList({QStringLiteral("*.zip")}, QDir::Files)
            .isEmpty();
    }));

    const HttpAnswer objects = get(QStringLiteral("/v2/studies/1.2.5/series/") + ctSeries + QStringLiteral("/objects"));
    ASSERT_EQ(objects.status, 200);
    EXPECT_EQ(objects.header(QStringLiteral("content-range")), QStringLiteral("items */3"));
    QStringList order;
    for (const QJsonValue& object : jsonArrayOf(objects.body))
        order << object[QStringLiteral("sopInstanceUid")].toString();
    // Instance numbers 1, 2 and 3 belong to the objects ending in .2, .3 and .1.
    EXPECT_EQ(order, (QStringList{"1.2.5.1.2", "1.2.5.1.3", "1.2.5.1.1"}));
    EXPECT_EQ(get(QStringLiteral("/v2/series/9.9.9/objects")).status, 404);
}

TEST_P(SeriesObjectEndpointsTest, ThumbnailCentresTheFirstImageOnABlackSquare)
{
    const HttpAnswer answer = get(QStringLiteral("/v2/series/") + ctSeries + QStringLiteral("/thumbnail"));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("image/jpeg; charset=UTF-8"));
    const QImage thumbnail = QImage::fromData(answer.body, "JPEG");
    ASSERT_EQ(thumbnail.size(), QSize(150, 150));
    // 512 x 256 scaled to 150 x 75 at row 38: black bands of 38 rows above and 37 below.
    EXPECT_LT(brightest(thumbnail, 0, 35, 0, 149), 24);
    // The picture fills rows 38 to 112. The dark bands are checked only up to row 35 and from row
    // 115, two rows clear of it, and may reach 23, because JPEG blurs the sharp edge between
    // picture and black.
    EXPECT_LT(brightest(thumbnail, 115, 149, 0, 149), 24);
    EXPECT_GT(brightest(thumbnail, 40, 110, 0, 149), 128);

    // A series with nothing to draw is not an error: it answers 200 with the image type and an
    // empty body, where an unknown series gives 404.
    const HttpAnswer report = get(QStringLiteral("/v2/series/") + reportSeries + QStringLiteral("/thumbnail"));
    EXPECT_EQ(report.status, 200);
    EXPECT_EQ(report.header(QStringLiteral("content-type")), QStringLiteral("image/jpeg; charset=UTF-8"));
    EXPECT_TRUE(report.body.isEmpty());
    EXPECT_EQ(get(QStringLiteral("/v2/series/9.9.9/thumbnail")).status, 404);

    // The files go while their rows stay, so the series is still known and the answer is 500, not
    // 404. This has to come last, since the images can't be drawn any more.
    for (const QString& path : storedFiles())
        if (path.contains(QStringLiteral("CT.1.2.5.1."))) {
            ASSERT_TRUE(QFile::remove(path));
        }
    EXPECT_EQ(get(QStringLiteral("/v2/series/") + ctSeries + QStringLiteral("/thumbnail")).status, 500);
}

TEST_P(SeriesObjectEndpointsTest, MoveSendsOnlyTheSeries)
{
    StorescpPeer destination(QStringLiteral("DEST"));
    ASSERT_TRUE(destination.listening());
    // The result holds the id of the stored peer, which the move requests below pass as
    // aetitle-id.
    const DbResult<int> peer
        = storePeer(AETitle(-1, QStringLiteral("DEST"), QStringLiteral("127.0.0.1"), destination.port(), false, 0,
                            static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()));
    ASSERT_TRUE(peer);
    // The peer was added after the session was set up, so the titles are read again before a move
    // asks for it by id.
    peers.reload();
    const HttpAnswer moved
        = ask(QStringLiteral("POST"), QStringLiteral("/v2/series/%1/move?aetitle-id=%2").arg(ctSeries).arg(*peer));
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(
        jsonObjectOf(moved.body),
        (QJsonObject{{"success", true}, {"message", "Completed images: 3, Failed images: 0, Remaining images: 0"}}));
    // Study 1.2.5 holds six objects in four series, and only the three of the CT series may
    // arrive. They are sorted because the order of arrival doesn't matter.
    QStringList received = destination.receivedFiles();
    received.sort();
    EXPECT_EQ(received, (QStringList{"CT.1.2.5.1.1", "CT.1.2.5.1.2", "CT.1.2.5.1.3"}));
    // Each refusal keeps the other half of the request valid: a known series without a destination
    // is 400, a known destination with an unknown series is 404.
    EXPECT_EQ(ask(QStringLiteral("POST"), QStringLiteral("/v2/series/%1/move").arg(ctSeries)).status, 400);
    EXPECT_EQ(ask(QStringLiteral("POST"), QStringLiteral("/v2/series/9.9.9/move?aetitle-id=%1").arg(*peer)).status,
              404);
}

TEST_P(SeriesObjectEndpointsTest, DeletingTheLastSeriesOfAStudyRemovesTheStudy)
{
    // The path is noted before the deletion, since storedFiles() can't give it once the file has
    // gone.
    const QStringList pdfFiles = QStringList(storedFiles()).filter(pdfObject);
    ASSERT_EQ(pdfFiles.size(), 1);
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/series/9.9.9")).status, 404);
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/studies/1.2.6/series/1.2.6.1")).status, 204);
    EXPECT_EQ(get(QStringLiteral("/v2/studies/1.2.6")).status, 200);  // its video series is left
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(pdfFiles.first()); }));

    // The video's series is now the last of its study. Deleting it has to take the study along, so
    // study, series and object all turn to 404, while study 1.2.5 stays.
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/series/1.2.6.2")).status, 204);
    EXPECT_EQ(get(QStringLiteral("/v2/studies/1.2.6")).status, 404);
    EXPECT_EQ(get(QStringLiteral("/v2/series/1.2.6.2")).status, 404);
    EXPECT_EQ(get(objectPath(videoObject)).status, 404);
    EXPECT_EQ(get(QStringLiteral("/v2/studies/1.2.5")).status, 200);
    EXPECT_TRUE(waitUntil([&] { return QStringList(storedFiles()).filter(QStringLiteral("1.2.6.")).isEmpty(); }));
}

TEST_P(SeriesObjectEndpointsTest, AStoreRacingTheDeletionLeavesIndexAndFilesInStep)
{
    // New objects for a second series of the document study arrive while both its series go.
    QStringList arriving;
    // Twelve objects keep the store busy for a while, so that the deletions have a chance to fall
    // between two of them.
    for (int i = 1; i <= 12; ++i) {
        const QString uid = QStringLiteral("1.2.6.3.%1").arg(i);
        const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, uid.toLatin1().constData());
        dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.6");
        dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.6.3");
        arriving << saved(*dataset, uid + QStringLiteral(".dcm"));
    }
    // start() doesn't wait for storescu, which is what lets the two deletions below run against
    // it; waitForAll() collects the result afterwards.
    ToolBatch store;
    store.start(QStringLiteral("storescu"),
                QStringList{QStringLiteral("-aet"), senderTitle, QStringLiteral("-aec"), ownTitle,
                            QStringLiteral("127.0.0.1"), QString::number(storePort())}
                    + arriving);
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/series/1.2.6.1")).status, 204);
    // The store may change the study while this request runs, so either answer is accepted. The
    // strict checks are on the state left at the end.
    const int last = ask(QStringLiteral("DELETE"), QStringLiteral("/v2/series/1.2.6.2")).status;
    EXPECT_TRUE(last == 204 || last == 404) << last;
    const std::vector<ToolResult> stored = store.waitForAll();
    ASSERT_EQ(stored.size(), 1u);
    // Only the end of storescu is required, not its exit code, because how the race goes decides
    // which objects are taken.
    ASSERT_TRUE(stored.front().finished);

    // Every indexed object has its file and every file left is indexed, once the deletions ran.
    const auto indexedFiles = [this] {
        QSet<QString> names;
        QSqlQuery rows = db->exec(QStringLiteral("SELECT SOP_INSTANCE_UID FROM DICOM_OBJECTS"));
        while (rows.next())
            names.insert(rows.value(0).toString());
        return names;
    };
    // File names begin with the modality, so the text after the first dot is the UID: CT.1.2.6.3.4
    // gives 1.2.6.3.4, the form in which the index holds it.
    const auto filesOnDisk = [this] {
        QSet<QString> names;
        for (const QString& path : storedFiles())
            names.insert(QFileInfo(path).fileName().section(QLatin1Char('.'), 1));
        return names;
    };
    EXPECT_TRUE(waitUntil([&] { return indexedFiles() == filesOnDisk(); }))
        << QStringList(filesOnDisk().values()).join(' ').toStdString();
    const int studies
        = db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '1.2.6'")).toInt();
    const int objects = QStringList(indexedFiles().values()).filter(QStringLiteral("1.2.6.3.")).size();
    EXPECT_EQ(studies, objects > 0 ? 1 : 0);
}

TEST_P(SeriesObjectEndpointsTest, ObjectAnswersAsJsonFileOrPictureByAccept)
{
    const QString uid = QStringLiteral("1.2.5.1.1");
    // The study and series in this address are wrong on purpose: the object is found by its own
    // UID alone. The tags and payload addresses do compare them.
    const HttpAnswer json = get(QStringLiteral("/v2/studies/9.9/series/9.9.9/objects/") + uid);
    ASSERT_EQ(json.status, 200);
    EXPECT_EQ(jsonObjectOf(json.body)[QStringLiteral("sopInstanceUid")].toString(), uid);
    EXPECT_EQ(get(objectPath(QStringLiteral("9.9.9"))).status, 404);

    const HttpAnswer file = get(objectPath(uid), QStringLiteral("application/dicom"));
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.header(QStringLiteral("content-type")), QStringLiteral("application/dicom"));
    EXPECT_EQ(file.header(QStringLiteral("content-disposition")), QStringLiteral("filename: \"object_1.2.5.1.1\""));
    // The file must come back byte for byte as stored. The filter matches text anywhere in the
    // path, so a CT object numbered 1.2.5.1.10 would match too and break the count of one.
    const QStringList stored = QStringList(storedFiles()).filter(QStringLiteral("CT.") + uid);
    ASSERT_EQ(stored.size(), 1);
    QFile original(stored.first());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.body, original.readAll());

    const HttpAnswer refused = get(objectPath(uid), QStringLiteral("text/plain"));
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.body, QByteArray("application/json\napplication/dicom\nimage/jpeg\nimage/png"));
    EXPECT_TRUE(refused.header(QStringLiteral("content-type")).isEmpty());

    // A wildcard leaves the choice to the service, which takes PNG although the list above names
    // JPEG first.
    const HttpAnswer png = get(objectPath(uid), QStringLiteral("image/*"));
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.header(QStringLiteral("content-type")), QStringLiteral("image/png; charset=UTF-8"));
    EXPECT_EQ(QImage::fromData(png.body, "PNG").size(), QSize(512, 256));

    // A structured report has no picture, so the answer is 200 with an empty body, as for the
    // thumbnail of its series.
    const HttpAnswer report = get(objectPath(QStringLiteral("1.2.5.4.1")), QStringLiteral("image/png"));
    EXPECT_EQ(report.status, 200);
    EXPECT_EQ(report.header(QStringLiteral("content-type")), QStringLiteral("image/png; charset=UTF-8"));
    EXPECT_TRUE(report.body.isEmpty());
}

// An image of one bit a sample is drawn black and white; one whose samples no picture is drawn
// from (16-bit RGB) is refused with the reason, the object still whole as a file.
TEST_P(SeriesObjectEndpointsTest, PicturesOfOneBitImagesAreDrawnAndOfUndrawnLayoutsRefused)
{
    PixelImages::Shape bits;
    bits.rows = 16;
    bits.columns = 16;
    // The second argument is the row, so rows 0 to 7 have their bit set and rows 8 to 15 don't.
    // Further down, pixel (3, 2), column first, has to be white and pixel (3, 12) black.
    const auto oneBit = PixelImages::singleBit(bits, [](int, int row, int) { return row < 8; });
    // The bit depth isn't set here but left to the default of Shape, so a change of that default
    // changes what this case tests.
    PixelImages::Shape deepColour;
    deepColour.rows = 8;
    deepColour.columns = 8;
    deepColour.samples = 3;
    deepColour.photometric = "RGB";
    const auto rgb = PixelImages::make(deepColour);
    // The table only borrows the datasets; oneBit and rgb own them and have to outlive the loop
    // that saves them.
    const struct {
        DcmDataset* dataset;
        const char* series;
    } objects[]{{oneBit.get(), "1.2.7.1"}, {rgb.get(), "1.2.7.2"}};
    QStringList files;
    for (const auto& object : objects) {
        object.dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.7");
        object.dataset->putAndInsertString(DCM_SeriesInstanceUID, object.series);
        object.dataset->putAndInsertString(DCM_SOPInstanceUID, (std::string(object.series) + ".1").c_str());
        files << saved(*object.dataset, QLatin1String(object.series) + QStringLiteral(".dcm"));
    }
    ASSERT_NO_FATAL_FAILURE(send(files));

    const HttpAnswer drawn = get(objectPath(QStringLiteral("1.2.7.1.1")), QStringLiteral("image/png"));
    ASSERT_EQ(drawn.status, 200);
    const QImage picture = QImage::fromData(drawn.body, "PNG");
    ASSERT_EQ(picture.size(), QSize(16, 16));
    EXPECT_EQ(qGray(picture.pixel(3, 2)), 255);
    EXPECT_EQ(qGray(picture.pixel(3, 12)), 0);

    // JPEG is a type the service offers, so the 406 comes from the pixel layout and its body gives
    // the reason instead of a list of types. Both ways to a picture have to refuse alike.
    for (const QString& path :
         {objectPath(QStringLiteral("1.2.7.2.1")), QStringLiteral("/v2/series/1.2.7.2/thumbnail")}) {
        const HttpAnswer refused = get(path, QStringLiteral("image/jpeg"));
        EXPECT_EQ(refused.status, 406) << path.toStdString();
        EXPECT_TRUE(refused.body.contains("layout this server does not draw")) << refused.body.toStdString();
    }
    EXPECT_EQ(get(objectPath(QStringLiteral("1.2.7.2.1")), QStringLiteral("application/dicom")).status, 200);
}

// A MONOCHROME1 image is drawn with its lowest values white (the negative of its samples through
// its own window), as the object's picture and as its series' thumbnail, for every sample depth.
TEST_P(SeriesObjectEndpointsTest, PicturesOfMonochrome1ImagesShowTheLowestValuesWhite)
{
    // Each in series 1.2.8.N of study 1.2.8, N from 1.
    const struct {
        const char* name;
        Uint16 bitsAllocated;
        Uint16 bitsStored;
    } images[]{{"8 bits", 8, 8}, {"12 of 16 bits", 16, 12}, {"1 bit", 1, 1}};
    // The number comes from the position of the element in the array: the second one gives 1 + 1,
    // series 1.2.8.2. That works only with a reference into images itself, so the loops must not
    // copy their element.
    const auto seriesOf = [&images](const auto& image) { return QStringLiteral("1.2.8.%1").arg(&image - images + 1); };
    // Width comes first here, while greyBands() on the next line takes rows first; both describe a
    // picture 256 wide and 128 high.
    const QSize own(256, 128);
    const PixelImages::GreyPattern positive = PixelImages::greyBands(128, 256);
    QStringList files;
    for (const auto& image : images) {
        PixelImages::Shape shape;
        shape.rows = 128;
        shape.columns = 256;
        shape.bitsAllocated = image.bitsAllocated;
        shape.bitsStored = image.bitsStored;
        shape.photometric = "MONOCHROME1";
        shape.sopClassUid = UID_ComputedRadiographyImageStorage;
        shape.modality = "CR";
        const auto dataset = PixelImages::grey(shape, positive);
        const QString series = seriesOf(image);
        dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.8");
        dataset->putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
        dataset->putAndInsertString(DCM_SOPInstanceUID, (series + QStringLiteral(".1")).toLatin1().constData());
        files << saved(*dataset, series + QStringLiteral(".dcm"));
    }
    ASSERT_NO_FATAL_FAILURE(send(files));

    // These JPEGs are of the writer's default quality: edges ring by up to about 15 greys.
    const struct {
        const char* path;  // %S the series
        const char* accept;
        // The size of the whole answer, not of the image inside it: scaled to fit 200 x 200, the
        // 256 x 128 image covers 200 x 100 and background fills the rest.
        QSize size;
        // The greatest difference in grey allowed for a pixel. PNG loses nothing, so 2 is enough
        // there for rounding; the JPEG rows need 24 to cover the ringing.
        int tolerance;
    } routes[]{
        {"/v2/objects/%S.1", "image/png", own, 2},
        {"/v2/objects/%S.1?cols=200&rows=200", "image/png", QSize(200, 200), 2},
        {"/v2/objects/%S.1", "image/jpeg", own, 24},
        {"/v2/series/%S/thumbnail", "image/jpeg", QSize(150, 150), 24},
    };
    for (const auto& image : images) {
        for (const auto& route : routes) {
            const QString path = QString::fromLatin1(route.path).replace(QStringLiteral("%S"), seriesOf(image));
            const std::string label = std::string(image.name) + " " + path.toStdString();
            const HttpAnswer answer = get(path, QLatin1String(route.accept));
            ASSERT_EQ(answer.status, 200) << label;
            // No format is named, because the routes give both PNG and JPEG and the data tells
            // which it is.
            const QImage picture = QImage::fromData(answer.body);
            ASSERT_EQ(picture.size(), route.size) << label;
            DrawnFrames::expectFrame(
                picture, own,
                [&positive, &image](int row, int column) {
                    // The expected grey is the one a positive image would show, taken from 255:
                    // where that is 0 the picture has to be 255. The stored depth goes in because
                    // it decides how a sample maps to a grey.
                    return 255 - PixelImages::greyDrawn(image.bitsStored, positive(row, column));
                },
                route.tolerance, label);
        }
    }
}

TEST_P(SeriesObjectEndpointsTest, PictureTakesTheAskedSizeBackgroundAndAnnotations)
{
    const QString mr = objectPath(QStringLiteral("1.2.5.2.1"));
    // A colour is eight hex digits with alpha first, so FFFF0000 is opaque red. Text after the
    // eighth digit is ignored, but six digits or a G among them are refused. A size has to be a
    // number above zero and within the limit, which 5000 exceeds. With cols alone nothing is
    // scaled and the picture keeps its own 512 x 512.
    const struct {
        QString query;
        int status;
        QSize size;
        QRgb band;  // at the left edge, the middle row
    } cases[] = {
        {QStringLiteral("?cols=300&rows=200"), 200, {300, 200}, qRgb(0, 0, 0)},
        {QStringLiteral("?cols=300&rows=200&backgroung-color=FFFF0000"), 200, {300, 200}, qRgb(255, 0, 0)},
        {QStringLiteral("?cols=300&rows=200&backgroung-color=FF0000FFtrailing"), 200, {300, 200}, qRgb(0, 0, 255)},
        {QStringLiteral("?cols=300&rows=200&backgroung-color=FF0000"), 400, {}, 0},
        {QStringLiteral("?cols=300&rows=200&backgroung-color=FFGG0000"), 400, {}, 0},
        {QStringLiteral("?cols=3x0&rows=200"), 400, {}, 0},
        {QStringLiteral("?cols=5000&rows=200"), 400, {}, 0},
        {QStringLiteral("?cols=0&rows=200"), 400, {}, 0},
        {QStringLiteral("?cols=300&rows=-2"), 400, {}, 0},
        {QStringLiteral("?cols=300"), 200, {512, 512}, 0},
    };
    for (const auto& row : cases) {
        const HttpAnswer answer = get(mr + row.query, QStringLiteral("image/png"));
        EXPECT_EQ(answer.status, row.status) << row.query.toStdString();
        // A refused request has no picture to look at. The second condition also skips a row whose
        // status was wrong, so one failure isn't reported again as a wrong size.
        if (row.status != 200 || answer.status != 200)
            continue;
        const QImage picture = QImage::fromData(answer.body, "PNG");
        EXPECT_EQ(picture.size(), row.size) << row.query.toStdString();
        if (row.size.width() == 300) {
            // The 512 x 512 image scaled to 200 x 200 from column 50.
            EXPECT_EQ(picture.pixel(10, 100) | 0xFF000000u, row.band) << row.query.toStdString();
            // The image covers columns 50 to 249, so column 290 lies in the band on the right as
            // column 10 does on the left. Setting the alpha byte leaves only the colour to
            // compare, since qRgb() is opaque.
            EXPECT_EQ(picture.pixel(290, 100) | 0xFF000000u, row.band) << row.query.toStdString();
        }
    }

    // Annotations add the ruler at the right edge, except on ultrasound.
    const auto rulerPixels = [this](const QString& uid, const char* annotations) {
        const HttpAnswer answer
            = get(objectPath(uid) + QStringLiteral("?add-annotations=") + annotations, QStringLiteral("image/png"));
        const QImage picture = QImage::fromData(answer.body, "PNG");
        int white = 0;
        // The column checked for the ruler, 30 pixels from the right edge: 512 - 25 * 1.2 = 482.
        // It has to follow the place where the service draws the ruler, or the count finds only
        // stray white pixels.
        const int x = int(picture.width() - 25 * 1.2);
        for (int y = 0; y < picture.height(); ++y)
            white += picture.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
        return white;
    };
    // 512 rows of 0.5 mm at their own size: 10 cm are 200 pixels.
    EXPECT_GE(rulerPixels(QStringLiteral("1.2.5.2.1"), "TRUE"), 200);
    EXPECT_GE(rulerPixels(QStringLiteral("1.2.5.2.1"), "True"), 200);
    // TRUE and True both switch the annotations on, but yes doesn't. The limit is 50 and not 0,
    // which leaves room for white pixels of the image itself in that column.
    EXPECT_LT(rulerPixels(QStringLiteral("1.2.5.2.1"), "yes"), 50);
    EXPECT_LT(rulerPixels(QStringLiteral("1.2.5.3.1"), "true"), 50);
}

// A picture is granted the canvas it is drawn on, scaled and encoded within that grant: with 64 MiB
// of decoded pixels in all, a small picture is drawn and one of 4,096 x 4,096 (some 200 MiB drawn)
// is refused at once, for its size, without a Retry-After.
TEST_P(SeriesObjectEndpointsTest, PicturesAreGrantedTheCanvasTheyAreDrawnOn)
{
    const QString mr = objectPath(QStringLiteral("1.2.5.2.1"));
    // The bounds hold for the whole process, so they are put back right after the two requests and
    // before the first check. An ASSERT placed in between could leave the small bound to later
    // tests.
    PixelMemory::process().setBounds(64ull << 20, PixelMemory::defaultFrameBytes);
    const HttpAnswer small = get(mr + QStringLiteral("?cols=300&rows=200"), QStringLiteral("image/png"));
    // At four bytes a pixel this canvas alone takes 4,096 x 4,096 x 4 = 67,108,864 bytes, the
    // entire 64 MiB, with nothing left for scaling and encoding. The small one takes 240,000.
    const HttpAnswer large = get(mr + QStringLiteral("?cols=4096&rows=4096"), QStringLiteral("image/png"));
    PixelMemory::process().setBounds(PixelMemory::defaultTotalBytes, PixelMemory::defaultFrameBytes);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(QImage::fromData(small.body, "PNG").size(), QSize(300, 200));
    EXPECT_EQ(large.status, 500);
    EXPECT_TRUE(large.body.contains("needs more memory than this server gives one request"))
        << large.body.toStdString();
    // The need is greater than the total bound, so asking again later could not help and no time
    // to retry is given.
    EXPECT_TRUE(large.header(QStringLiteral("retry-after")).isEmpty());
    // Drawn or refused, a request has to give back what it was granted; anything still held would
    // shrink the room for later pictures.
    EXPECT_EQ(PixelMemory::process().held(), 0u);
}

TEST_P(SeriesObjectEndpointsTest, TagsAreTheToolkitsXmlListingWithTheObjectsCharset)
{
    // Here the study and series of the long address count: the third and fourth rows name an
    // object that exists, under the wrong study or the wrong series, and get 404.
    const struct {
        QString path;
        int status;
        QString type;
    } cases[] = {
        {objectPath(QStringLiteral("1.2.5.2.1")) + QStringLiteral("/tags"), 200,
         QStringLiteral("application/dicom+xml; charset=UTF-8")},
        {QStringLiteral("/v2/studies/1.2.5/series/1.2.5.1/objects/1.2.5.1.1/tags"), 200,
         QStringLiteral("application/dicom+xml")},
        {QStringLiteral("/v2/studies/1.2.6/series/1.2.5.1/objects/1.2.5.1.1/tags"), 404, QString()},
        {QStringLiteral("/v2/studies/1.2.5/series/1.2.5.2/objects/1.2.5.1.1/tags"), 404, QString()},
        {objectPath(QStringLiteral("9.9.9")) + QStringLiteral("/tags"), 404, QString()},
    };
    for (const auto& row : cases) {
        const HttpAnswer answer = get(row.path);
        EXPECT_EQ(answer.status, row.status) << row.path.toStdString();
        if (row.status != 200)
            continue;
        EXPECT_EQ(answer.header(QStringLiteral("content-type")), row.type) << row.path.toStdString();
        EXPECT_TRUE(answer.body.startsWith("<file-format")) << answer.body.left(60).toStdString();
        EXPECT_TRUE(answer.body.contains("name=\"SOPInstanceUID\">1.2.5."));
        // The listing begins with its root element and carries no XML declaration, so the charset
        // is told by the content type alone.
        EXPECT_FALSE(answer.body.contains("<?xml"));
    }
}

TEST_P(SeriesObjectEndpointsTest, PayloadsAreSentWholeOrByByteRange)
{
    const QByteArray pdf = pdfBytes();
    const QString path = objectPath(pdfObject) + QStringLiteral("/payload");
    // Both ends of a range are included. An end past the last byte is cut to it, so 9900-20000
    // gives bytes 9900 to 9999, and -100 asks for the same last 100 bytes. A start past the end,
    // another unit or a reversed range gives 416; first and last are not read for those rows.
    const struct {
        const char* range;
        int status;
        int first;
        int last;
    } cases[] = {
        {"", 200, 0, pdfSize - 1},
        {"bytes=0-99", 206, 0, 99},
        {"bytes=9900-20000", 206, 9900, pdfSize - 1},
        {"bytes=5000-", 206, 5000, pdfSize - 1},
        {"bytes=-100", 206, pdfSize - 100, pdfSize - 1},
        {"bytes=10000-10100", 416, 0, -1},
        {"items=0-9", 416, 0, -1},
        {"bytes=50-10", 416, 0, -1},
    };
    for (const auto& row : cases) {
        const HttpAnswer answer = get(path, QString(), QString::fromLatin1(row.range));
        EXPECT_EQ(answer.status, row.status) << row.range;
        if (row.status == 416) {
            EXPECT_TRUE(answer.body.isEmpty()) << row.range;
            continue;
        }
        EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("application/pdf")) << row.range;
        EXPECT_EQ(answer.header(QStringLiteral("accept-ranges")), QStringLiteral("bytes")) << row.range;
        // The whole payload carries this header too: the row without a range expects status 200
        // and bytes 0-9999/10000.
        EXPECT_EQ(answer.header(QStringLiteral("content-range")),
                  QStringLiteral("bytes %1-%2/%3").arg(row.first).arg(row.last).arg(pdfSize))
            << row.range;
        // The length needs the + 1 because last is included: 9999 - 9900 + 1 = 100 bytes.
        EXPECT_EQ(answer.body, pdf.mid(row.first, row.last - row.first + 1)) << row.range;
    }

    // The negotiated type only guards against 406: a video goes as what it is.
    const HttpAnswer video
        = get(QStringLiteral("/v2/studies/1.2.6/series/1.2.6.2/objects/") + videoObject + QStringLiteral("/payload"),
              QStringLiteral("application/pdf"), QStringLiteral("bytes=100-"));
    EXPECT_EQ(video.status, 206);
    EXPECT_EQ(video.header(QStringLiteral("content-type")), QStringLiteral("video/mp4"));
    // From byte 100 to the end are 5900 of the 6000 bytes.
    EXPECT_EQ(video.body, videoBytes().mid(100));
    EXPECT_EQ(
        get(QStringLiteral("/v2/studies/1.2.5/series/1.2.6.2/objects/") + videoObject + QStringLiteral("/payload"))
            .status,
        404);

    // An image is a known object without a document inside, so the answer is 204, not 404.
    EXPECT_EQ(get(objectPath(QStringLiteral("1.2.5.1.1")) + QStringLiteral("/payload")).status, 204);
    const HttpAnswer refused = get(path, QStringLiteral("image/png"));
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.body, QByteArray("application/pdf\nvideo/mpeg2\nivideo/mp4"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(SeriesObjectEndpointsTest);
