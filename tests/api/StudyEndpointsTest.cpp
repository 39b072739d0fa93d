/*
 * Drives the /v2/studies endpoints of a real administration server over HTTP and compares the
 * answers with an index and a storage folder that storescu filled through a real store service.
 * The fixture rebuilds everything for each test: database, peers, store service, archive,
 * administration server and a login whose cookie accompanies the later requests. Tests may
 * therefore delete or damage the archive freely. Expected counts derive from the fixed content of
 * archiveContent, so changing that content shifts numbers throughout the tests. Effects that may
 * outlast an answer, such as the removal of files, are awaited by polling.
 */
#include "AdminServer.h"
#include "dimse/DcmtkTool.h"
#include "dimse/StoreServiceSetup.h"
#include "dimse/StorescpPeer.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "settings/HttpServiceSettings.h"
#include "support/FreePort.h"
#include "support/IndexRecords.h"
#include "support/RawHttpClient.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

const QString studyEndpointsTestOwnTitle = QStringLiteral("PACS_TEST");
const QString studyEndpointsTestSenderTitle = QStringLiteral("SENDER");
const QString destinationTitle = QStringLiteral("DEST");
const QString studyEndpointsTestLoginByQuery = QStringLiteral("/v2/login?login=admin&password=Kopel864%21");
constexpr int studyCount = 25;
// The study with three objects in two series (CT 1.2.9.1.1 with two, MR 1.2.9.1.2 with one).
const QString fullStudy = QStringLiteral("1.2.9.1");

// One file to send. The two plain pointers refer to string constants that live as long as the
// program, so copying an entry is fine; a pointer into a temporary string would dangle here.
struct StoredObject {
    QString patientName;
    QString studyUid;
    QString studyDate;
    QString seriesUid;
    const char* modality;
    const char* sopClassUid;
    QString sopInstanceUid;
};

// Study 1.2.9.1 (DOE^JOHN, 20240105, CT and MR), 1.2.9.2 (DOE^JANE, 20240210, US) and 1.2.9.3 to
// 1.2.9.25 (ROE^n, 202301nn, CT for odd n and MR for even n), one object each but the first.
std::vector<StoredObject> archiveContent()
{
    const char* ct = UID_CTImageStorage;
    const char* mr = UID_MRImageStorage;
    std::vector<StoredObject> objects{
        {"DOE^JOHN", fullStudy, "20240105", "1.2.9.1.1", "CT", ct, "1.2.9.1.1.1"},
        {"DOE^JOHN", fullStudy, "20240105", "1.2.9.1.1", "CT", ct, "1.2.9.1.1.2"},
        {"DOE^JOHN", fullStudy, "20240105", "1.2.9.1.2", "MR", mr, "1.2.9.1.2.1"},
        {"DOE^JANE", "1.2.9.2", "20240210", "1.2.9.2.1", "US", UID_UltrasoundImageStorage, "1.2.9.2.1.1"},
    };
    for (int n = 3; n <= studyCount; ++n) {
        const QString study = QStringLiteral("1.2.9.%1").arg(n);
        const bool odd = n % 2 == 1;
        objects.push_back({QStringLiteral("ROE^%1").arg(n), study,
                           QStringLiteral("202301%1").arg(n, 2, 10, QLatin1Char('0')), study + QStringLiteral(".1"),
                           odd ? "CT" : "MR", odd ? ct : mr, study + QStringLiteral(".1.1")});
    }
    return objects;
}

QJsonArray jsonArray(const QByteArray& body)
{
    // A body that isn't a JSON array comes out as an empty array rather than an error, so an
    // expected empty result means little unless the status is checked as well.
    return QJsonDocument::fromJson(body).array();
}

// Keeps the order of the answer, which the sorting cases depend on.
QStringList uidsOf(const QJsonArray& studies)
{
    QStringList uids;
    for (const QJsonValue& study : studies)
        uids << study[QStringLiteral("uid")].toString();
    return uids;
}

// The administration service and a store service on a test database of either server, the
// archive fed by storescu, and a logged-in session.
class StudyEndpointsTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters: the index and the peers must be ready before the store service accepts
    // objects, and the archive must be complete before the administration server is asked about
    // it. The login comes last because it needs the running server.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
        // A failed ASSERT inside a helper only returns from that helper. The wrapper makes SetUp
        // stop too, instead of going on with half a setup.
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, studyEndpointsTestOwnTitle, temporaryFolder(), storageRoot(),
                                                    studyEndpointsTestSenderTitle, AERights::Store));
        // Reloaded after the preparation, which receives the sender's title and its store right,
        // and before the store service starts working with this cache.
        peers.reload();
        // Kept in a member because the race test sends to the same service again later.
        storePort = freeTcpPort();
        storeService = std::make_unique<RunningStoreService>(storePort, peers);
        ASSERT_TRUE(storeService->listening());
        ASSERT_NO_FATAL_FAILURE(storeArchive(storePort));

        HttpServiceSettings& settings = *HttpServiceSettings::instance();
        ASSERT_TRUE(settings.loadSettings());
        ASSERT_TRUE(settings.set(HttpServiceSettings::httpPortKey, freeTcpPort(), false));
        ASSERT_TRUE(settings.set(HttpServiceSettings::trustedProxiesKey, QStringLiteral("127.0.0.1"), false));
        QDir(dir.path()).mkpath(QStringLiteral("admin"));
        server = std::make_unique<AdminServer>(dir.filePath(QStringLiteral("admin")), peers);
        ASSERT_TRUE(server->isListening());
        const HttpAnswer login
            = server->request(QStringLiteral("POST"), studyEndpointsTestLoginByQuery, fromAddress(address));
        // Captures name and value together, so the result can be sent back as a Cookie header
        // unchanged: "sid=abc; Path=/" yields "sid=abc". The semicolon must be there; without a
        // match the cookie stays empty and the assertion below prints the login status.
        static const QRegularExpression sid(QStringLiteral("^(sid=[^;]+);"));
        cookie = sid.match(login.header(QStringLiteral("set-cookie"))).captured(1);
        ASSERT_FALSE(cookie.isEmpty()) << login.status;
    }

    // Writes one file per entry and sends them all in a single storescu call. The files lie
    // directly in the temporary directory, outside the storage root, so storedFiles never counts
    // them.
    void storeArchive(quint16 storePort) const
    {
        QStringList arguments{QStringLiteral("-aet"),     studyEndpointsTestSenderTitle, QStringLiteral("-aec"),
                              studyEndpointsTestOwnTitle, QStringLiteral("127.0.0.1"),   QString::number(storePort)};
        const std::vector<StoredObject> objects = archiveContent();
        for (const StoredObject& object : objects) {
            const QByteArray uid = object.sopInstanceUid.toLatin1();
            const auto dataset = TestDatasets::image({object.sopClassUid, object.modality}, uid.constData());
            // The patient ID gets the same text as the name, which is why a search for
            // patient-id=ROE%5E7 finds study 1.2.9.7.
            dataset->putAndInsertString(DCM_PatientID, object.patientName.toLatin1().constData());
            dataset->putAndInsertString(DCM_PatientName, object.patientName.toLatin1().constData());
            dataset->putAndInsertString(DCM_StudyInstanceUID, object.studyUid.toLatin1().constData());
            dataset->putAndInsertString(DCM_StudyDate, object.studyDate.toLatin1().constData());
            dataset->putAndInsertString(DCM_SeriesInstanceUID, object.seriesUid.toLatin1().constData());
            const QString path = dir.filePath(object.sopInstanceUid + QStringLiteral(".dcm"));
            ASSERT_TRUE(TestDatasets::save(*dataset, path));
            arguments << path;
        }
        const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
        // The exit code speaks for the sending side only; the row count shows that all 27 objects
        // reached the index before a test relies on them.
        ASSERT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), int(objects.size()));
    }

    QString temporaryFolder() const { return dir.filePath(QStringLiteral("tmp")); }
    QString storageRoot() const { return dir.filePath(QStringLiteral("store")); }

    // Sends a request within the session. The entries of `more` are further command-line options,
    // such as -H followed by a header, and come after the address and the cookie.
    HttpAnswer ask(const QString& method, const QString& path, const QStringList& more = {}) const
    {
        return server->request(method, path, fromAddress(address) + withCookie(cookie) + more);
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a wrong
    // status it still goes on and returns whatever UIDs the body holds.
    QStringList foundUids(const QString& pathAndQuery) const
    {
        const HttpAnswer answer = ask(QStringLiteral("GET"), pathAndQuery);
        EXPECT_EQ(answer.status, 200) << pathAndQuery.toStdString();
        return uidsOf(jsonArray(answer.body));
    }

    // The stored files of a study, by their paths below the storage root.
    QStringList storedFiles(const QString& studyUid) const
    {
        QStringList found;
        QDirIterator files(storageRoot(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QLatin1Char('/') + studyUid + QLatin1Char('/')))
                found << path;
        }
        return found;
    }

    // A work folder that doesn't exist yet gives an empty list too, so absence counts as nothing
    // left behind.
    QStringList leftInTemporaryFolder() const
    {
        return QDir(QDir(temporaryFolder()).filePath(ServicesSettings::workFolderName))
            .entryList({QStringLiteral("*.zip")}, QDir::Files);
    }

    // Each call adds a peer under the same title on loopback, so peers differ by port and are told
    // apart by the returned ID. The reload makes the new row visible in the cache that was handed
    // to the running server. On failure the test is marked as failed and 0 is returned.
    int registerPeer(quint16 port)
    {
        const DbResult<int> id
            = storePeer(AETitle(-1, destinationTitle, QStringLiteral("127.0.0.1"), port, false, 0,
                                static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()));
        EXPECT_TRUE(id);
        peers.reload();
        return id.valueOr(0);
    }

    // Members are destroyed in reverse order, so both services go before the cache, the database
    // and the directory they work on. Keep the services declared last.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    quint16 storePort = 0;
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> storeService;
    std::unique_ptr<AdminServer> server;
    // Chosen once per test, so the login and the requests that use its cookie name the same
    // client.
    const QString address = freshClientAddress();
    QString cookie;
};

}  // namespace

TEST_P(StudyEndpointsTest, SearchFiltersByNameDatesAndModalitiesAndSortsByKey)
{
    const struct {
        const char* query;
        QStringList expected;  // in answer order when `ordered`
        bool ordered;
    } cases[] = {
        {"patient-name=DOE*", {"1.2.9.1", "1.2.9.2"}, false},
        {"patient-name=DOE%5EJOHN", {"1.2.9.1"}, false},
        {"patient-name=*JA*", {"1.2.9.2"}, false},
        {"patient-id=ROE%5E7", {"1.2.9.7"}, false},
        {"study-date=20240210", {"1.2.9.2"}, false},
        {"study-date-after=20240101", {"1.2.9.1", "1.2.9.2"}, false},
        // The range replaces the single date.
        {"study-date=20240105&study-date-before=20230104", {"1.2.9.3", "1.2.9.4"}, false},
        {"study-date-after=20230124&study-date-before=20240105", {"1.2.9.24", "1.2.9.25", "1.2.9.1"}, false},
        {"modality=US", {"1.2.9.2"}, false},
        {"modality=US%7CMR&patient-name=DOE*", {"1.2.9.1", "1.2.9.2"}, false},
        {"modality=us%7Cmr&patient-name=DOE*", {"1.2.9.1", "1.2.9.2"}, false},
        {"modality=MR&study-date-before=20230108", {"1.2.9.4", "1.2.9.6", "1.2.9.8"}, false},
        {"patient-name=NOBODY", {}, false},
        // A date that is no date matches nothing, never everything.
        {"study-date=notadate", {}, false},
        {"study-date-after=2024%27&patient-name=DOE*", {}, false},
        {"study-date=20231345", {}, false},
        {"sort-by-desc=date&study-date-after=20230123",
         {"1.2.9.2", "1.2.9.1", "1.2.9.25", "1.2.9.24", "1.2.9.23"},
         true},
        {"sort-by-asc=patientName&patient-name=DOE*", {"1.2.9.2", "1.2.9.1"}, true},
        {"sort-by-asc=&sort-by-desc=patientName&patient-name=DOE*", {"1.2.9.1", "1.2.9.2"}, true},
    };
    for (const auto& row : cases) {
        QStringList found = foundUids(QStringLiteral("/v2/studies?") + QString::fromLatin1(row.query));
        QStringList expected = row.expected;
        // Without a sort key the order is no part of the expectation, so both lists are sorted as
        // text. Ordered rows are compared as they arrived.
        if (!row.ordered) {
            found.sort();
            expected.sort();
        }
        EXPECT_EQ(found, expected) << row.query;
    }

    // Without a Range header the whole list comes with status 200, and an asterisk stands in place
    // of the positions in Content-Range.
    const HttpAnswer all = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies"));
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.header(QStringLiteral("content-range")), QStringLiteral("items */25"));
    EXPECT_EQ(jsonArray(all.body).size(), studyCount);
}

TEST_P(StudyEndpointsTest, NamesMatchWithoutTrailingEmptyComponentsAndANulIsRefused)
{
    // Rows as an older version stored them, the separators kept.
    const int device = IndexRecords::insertDevice();
    // Written straight into the index, so the names keep their trailing separators whatever the
    // store service would do with them.
    for (const auto& [name, uid] : {std::pair{"TRAIL^TEST^^", "1.2.8.1"}, std::pair{"CARET^ONLY^=", "1.2.8.2"}})
        IndexRecords::storeStudy(QString::fromLatin1(uid), QStringLiteral("P8"), QString::fromLatin1(name), device);
    // Trailing carets and equals signs count on neither side and case doesn't matter: the stored
    // CARET^ONLY^= is found by CARET^ONLY and by caret^only^ alike.
    const std::pair<const char*, QStringList> cases[] = {
        {"patient-name=TRAIL%5ETEST%5E%5E", {"1.2.8.1"}},
        {"patient-name=TRAIL%5ETEST", {"1.2.8.1"}},
        {"patient-name=CARET%5EONLY", {"1.2.8.2"}},
        {"patient-name=caret%5Eonly%5E", {"1.2.8.2"}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(foundUids(QStringLiteral("/v2/studies?") + QLatin1String(query)), expected) << query;

    // One NUL is enough to refuse the request, even when another filter in the same query is
    // valid, as in the second entry.
    for (const char* query : {"patient-name=%00", "patient-id=a%00b&patient-name=DOE*", "modality=%00"}) {
        const HttpAnswer refused = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies?") + QLatin1String(query));
        EXPECT_EQ(refused.status, 400) << query;
        EXPECT_TRUE(refused.body.startsWith("The value of ")) << query;
        EXPECT_TRUE(refused.body.endsWith(" holds a NUL character")) << query;
    }
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/studies?patient-id=a%00b")).body,
              "The value of patient-id holds a NUL character");
}

TEST_P(StudyEndpointsTest, ItemsRangePagesTheSearch)
{
    // A page past the end reports the total of matches as any other page.
    const struct {
        // A range beyond the end is cut: 20-29 becomes 20-24, five rows. An open range such as 10-
        // runs to the last item, 24 - 10 + 1 = 15 rows. A start past the end gives an empty list
        // with status 200 and the total. The range 0- is answered like a request without a range,
        // while 0-999999999999 counts as partial although it covers everything. The twelve-digit
        // limits don't fit into 32 bits.
        const char* range;
        int status;
        QString contentRange;
        int rows;
    } cases[] = {
        {"items=0-9", 206, "items 0-9/25", 10},
        {"items=20-29", 206, "items 20-24/25", 5},
        {"items=30-39", 200, "items 0/25", 0},
        {"items=0-", 200, "items */25", 25},
        {"items=10-", 206, "items 10-24/25", 15},
        {"items=0-999999999999", 206, "items 0-24/25", 25},
        {"items=999999999999-999999999999", 200, "items 0/25", 0},
    };
    QStringList pagedUids;
    for (const auto& row : cases) {
        const HttpAnswer answer
            = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies"),
                  {QStringLiteral("-H"), QStringLiteral("Range: ") + QString::fromLatin1(row.range)});
        EXPECT_EQ(answer.status, row.status) << row.range;
        EXPECT_EQ(answer.header(QStringLiteral("content-range")), row.contentRange) << row.range;
        EXPECT_EQ(jsonArray(answer.body).size(), row.rows) << row.range;
        // These two pages meet without overlap, 10 + 15 rows. The set drops repeated UIDs, so
        // reaching 25 proves that no study was skipped or shown twice, and with it that the order
        // held between two separate requests.
        if (QByteArray(row.range) == "items=0-9" || QByteArray(row.range) == "items=10-")
            pagedUids += uidsOf(jsonArray(answer.body));
    }
    EXPECT_EQ(QSet<QString>(pagedUids.begin(), pagedUids.end()).size(), studyCount);

    // An unknown unit is refused with a hint at the supported one. A reversed range uses the right
    // unit, so its refusal carries no such hint.
    const HttpAnswer bytes = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies"),
                                 {QStringLiteral("-H"), QStringLiteral("Range: bytes=0-99")});
    EXPECT_EQ(bytes.status, 416);
    EXPECT_EQ(bytes.header(QStringLiteral("accept-ranges")), QStringLiteral("items"));
    const HttpAnswer reversed = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies"),
                                    {QStringLiteral("-H"), QStringLiteral("Range: items=9-3")});
    EXPECT_EQ(reversed.status, 416);
    EXPECT_FALSE(reversed.headers.contains(QStringLiteral("accept-ranges")));
}

TEST_P(StudyEndpointsTest, StudyReadsAsJsonOrAsZipOfItsFiles)
{
    const HttpAnswer json = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/") + fullStudy);
    ASSERT_EQ(json.status, 200);
    const QJsonObject study = QJsonDocument::fromJson(json.body).object();
    EXPECT_EQ(study[QStringLiteral("uid")].toString(), fullStudy);
    EXPECT_EQ(study[QStringLiteral("patient")][QStringLiteral("name")].toString(), QStringLiteral("DOE^JOHN"));
    // Multiple values are separated by a backslash, as usual in DICOM. Only their number is
    // checked, not the order of CT and MR.
    EXPECT_EQ(study[QStringLiteral("modality")].toString().split('\\').size(), 2);
    EXPECT_EQ(study[QStringLiteral("seriesCount")].toInt(), 2);
    EXPECT_EQ(study[QStringLiteral("objectsCount")].toInt(), 3);
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/9.9.9")).status, 404);

    // The body of a 406 lists the types that can be asked for, one per line.
    const HttpAnswer refused = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/") + fullStudy,
                                   {QStringLiteral("-H"), QStringLiteral("Accept: text/html")});
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.body, QByteArray("application/json\napplication/zip"));

    const HttpAnswer zip = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/") + fullStudy,
                               {QStringLiteral("-H"), QStringLiteral("Accept: application/zip")});
    const QString archive = dir.filePath(QStringLiteral("download.zip"));
    QFile saved(archive);
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(zip.body);
    // Closing flushes the buffered bytes; unzip and zipinfo read the file as separate processes
    // and could otherwise see a shortened archive.
    saved.close();
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(zip.header(QStringLiteral("content-type")), QStringLiteral("application/zip"));
    EXPECT_EQ(zip.header(QStringLiteral("content-disposition")), QStringLiteral("filename=\"study_1.2.9.1\""));
    // The -t option unpacks every entry in memory and compares its checksum, so this covers the
    // content and not just the directory of the archive.
    const ToolResult test = runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    const ToolResult names = runTool(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive});
    QStringList entries = names.output.split('\n', Qt::SkipEmptyParts);
    QStringList expected;
    // Entries carry the bare file name without the folders of study and series, so the comparison
    // leaves the paths out.
    for (const QString& path : storedFiles(fullStudy))
        expected << QFileInfo(path).fileName();
    entries.sort();
    expected.sort();
    EXPECT_EQ(entries, expected);
    // Keeps the comparison above from passing with two empty lists.
    EXPECT_EQ(expected.size(), 3);
    // The temporary archive may outlive the answer for a moment, so its removal is awaited.
    EXPECT_TRUE(waitUntil([this] { return leftInTemporaryFolder().isEmpty(); }))
        << leftInTemporaryFolder().join(' ').toStdString();

    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/9.9.9"),
                  {QStringLiteral("-H"), QStringLiteral("Accept: application/zip")})
                  .status,
              404);
    // Clients that close after one answer get the whole archive too.
    for (const QStringList& closing : {QStringList{QStringLiteral("-H"), QStringLiteral("Connection: close")},
                                       QStringList{QStringLiteral("--http1.0")}}) {
        // The later downloads are compared with the first by size, to catch answers cut short when
        // the connection closes.
        const HttpAnswer again
            = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/") + fullStudy,
                  QStringList{QStringLiteral("-H"), QStringLiteral("Accept: application/zip")} + closing);
        EXPECT_EQ(again.status, 200) << closing.join(' ').toStdString();
        EXPECT_EQ(again.header(QStringLiteral("content-length")).toInt(), zip.body.size());
        EXPECT_EQ(again.body.size(), zip.body.size()) << closing.join(' ').toStdString();
    }
    // So does a client that shuts down its sending side right after its request.
    RawHttpClient halfClosed(server->port());
    // This client bypasses ask(), so the forwarded address and the session cookie are written out
    // by hand. The result is empty if no answer came or if the server kept the connection open.
    const std::optional<RawAnswer> ended = halfClosed.askThenEndInput(
        halfClosed.getRequest(QStringLiteral("/v2/studies/") + fullStudy,
                              {QStringLiteral("X-Forwarded-For: ") + address, QStringLiteral("Cookie: ") + cookie,
                               QStringLiteral("Accept: application/zip")}));
    ASSERT_TRUE(ended) << "no answer, or the connection stayed open";
    EXPECT_EQ(ended->status, 200);
    EXPECT_EQ(Http::Headers::value(ended->headers, "content-length").toInt(), ended->body.size());
    EXPECT_EQ(ended->body.size(), zip.body.size());
}

TEST_P(StudyEndpointsTest, ZipOfAStudyWhoseFileVanishedFailsAndLeavesNoArchive)
{
    const QStringList files = storedFiles(fullStudy);
    ASSERT_EQ(files.size(), 3);
    // The file goes behind the server's back while its index row stays, so the gap shows only when
    // the archive is being built. Any of the three files would do.
    ASSERT_TRUE(QFile::remove(files.at(1)));
    const HttpAnswer zip = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/") + fullStudy,
                               {QStringLiteral("-H"), QStringLiteral("Accept: application/zip")});
    EXPECT_EQ(zip.status, 500);
    // Checked without waiting, unlike after a successful download: the partial archive has to be
    // gone by the time the error arrives.
    EXPECT_EQ(leftInTemporaryFolder(), QStringList());
}

TEST_P(StudyEndpointsTest, DeleteRemovesTheRowsAtOnceAndTheFilesSoonAfterRecordingWhatResists)
{
    const QStringList files = storedFiles(fullStudy);
    ASSERT_EQ(files.size(), 3);
    // A folder where a file was exists and can't be removed as a file, whoever runs the test.
    const QString resisting = files.at(0);
    // The file has to go first, since a folder can't be created under a name already in use. The
    // inner folder keeps the outer one from being empty, so removing it as an empty folder fails
    // as well.
    ASSERT_TRUE(QFile::remove(resisting));
    ASSERT_TRUE(QDir().mkpath(resisting + QStringLiteral("/inside")));

    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/studies/9.9.9")).status, 404);
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/studies/") + fullStudy).status, 204);
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/") + fullStudy).status, 404);
    EXPECT_FALSE(foundUids(QStringLiteral("/v2/studies")).contains(fullStudy));
    // The study takes three of the 27 objects and two of the 26 series with it, which leaves 24 of
    // each, by coincidence the same number as studyCount - 1.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), studyCount - 1);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_SERIES")).toInt(), studyCount - 1);

    // The 204 only promises that the rows are gone; the files follow later, so their removal is
    // polled.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(files.at(1)) && !QFile::exists(files.at(2)); }));
    EXPECT_TRUE(waitUntil([&] {
        // The path must be recorded exactly as storedFiles spells it, and just once.
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS WHERE PATH = ?"), {resisting})
                   .toInt()
            == 1;
    }));
    EXPECT_TRUE(QFileInfo::exists(resisting));
    // The file left on disk doesn't keep the study alive: existence is decided by the index.
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/studies/") + fullStudy).status, 404);
}

TEST_P(StudyEndpointsTest, DeletingAStudyWhileItsObjectsArriveLeavesIndexAndFilesInStep)
{
    // Reads the index directly, going from the objects through their series to the study, so the
    // result doesn't depend on the endpoints under test.
    const auto indexedUids = [this](const QString& studyUid) {
        QSet<QString> uids;
        QSqlQuery rows = db->exec(QStringLiteral("SELECT obj.SOP_INSTANCE_UID FROM DICOM_OBJECTS obj "
                                                 "JOIN DICOM_SERIES ser ON ser.ID = obj.SERIES_ID "
                                                 "JOIN DICOM_STUDIES stud ON stud.ID = ser.STUDY_ID "
                                                 "WHERE stud.STUDY_UID = ?"),
                                  {studyUid});
        while (rows.next())
            uids.insert(rows.value(0).toString());
        return uids;
    };
    // Drops everything up to the first dot of the file name: CT.1.2.9.60.1.2.1 becomes
    // 1.2.9.60.1.2.1, which can be compared with the index.
    const auto uidsOnDisk = [this](const QString& studyUid) {
        QSet<QString> uids;
        for (const QString& path : storedFiles(studyUid))
            uids.insert(QFileInfo(path).fileName().section(QLatin1Char('.'), 1));
        return uids;
    };
    // A race: a few rounds, each a study of its own in two series, deleted (and deleted again)
    // once its first object is indexed.
    constexpr int rounds = 4;
    constexpr int objectsPerRound = 16;
    for (int round = 1; round <= rounds; ++round) {
        const QString studyUid = QStringLiteral("1.2.9.60.%1").arg(round);
        QStringList arriving;
        for (int i = 1; i <= objectsPerRound; ++i) {
            // Odd numbers go to series .2 and even ones to series .1, eight objects each. In round
            // 1, i = 1 gives 1.2.9.60.1.2.1. Neighbouring files belong to different series, so
            // both are still growing when the deletion strikes.
            const QString seriesUid = studyUid + QStringLiteral(".%1").arg(i % 2 + 1);
            const QString uid = seriesUid + QStringLiteral(".%1").arg(i);
            const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, uid.toLatin1().constData());
            dataset->putAndInsertString(DCM_PatientID, "RACE");
            dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
            dataset->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
            const QString path = dir.filePath(uid + QStringLiteral(".dcm"));
            ASSERT_TRUE(TestDatasets::save(*dataset, path));
            arriving << path;
        }
        // Runs storescu alongside the test, which is what lets the deletions fall into the
        // transfer. It is collected with waitForAll before the comparison, so no new objects
        // arrive while that polls.
        ToolBatch store;
        store.start(QStringLiteral("storescu"),
                    QStringList{QStringLiteral("-aet"), studyEndpointsTestSenderTitle, QStringLiteral("-aec"),
                                studyEndpointsTestOwnTitle, QStringLiteral("127.0.0.1"), QString::number(storePort)}
                        + arriving);
        // Before the first row exists the study is unknown and the deletion would answer 404
        // instead of 204.
        ASSERT_TRUE(waitUntil([&] { return !indexedUids(studyUid).isEmpty(); }));
        EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/studies/") + studyUid).status, 204);
        // Both answers are right: 204 if further objects have brought the study back since the
        // first deletion, 404 if none have.
        const int again = ask(QStringLiteral("DELETE"), QStringLiteral("/v2/studies/") + studyUid).status;
        EXPECT_TRUE(again == 204 || again == 404) << again;
        const std::vector<ToolResult> stored = store.waitForAll();
        ASSERT_EQ(stored.size(), 1u);
        // Only the end of the process is required. Its exit code is left open, as the outcome of
        // the race isn't fixed.
        ASSERT_TRUE(stored.front().finished);

        // Every indexed object has its file and every file left is indexed, once the deletions ran.
        EXPECT_TRUE(waitUntil([&] { return indexedUids(studyUid) == uidsOnDisk(studyUid); }))
            << "round " << round << ": " << QStringList(uidsOnDisk(studyUid).values()).join(' ').toStdString();
    }
    // No deletion in any round may have recorded a file it couldn't remove.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS")).toInt(), 0);
}

TEST_P(StudyEndpointsTest, SeriesOfAStudyCarryTheirStatus)
{
    const HttpAnswer answer
        = ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/") + fullStudy + QStringLiteral("/series"));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header(QStringLiteral("content-range")), QStringLiteral("items */2"));
    // Collected in a set because the order of the series isn't part of the expectation; the total
    // in Content-Range is checked separately above.
    std::set<std::pair<QString, int>> series;
    for (const QJsonValue& one : jsonArray(answer.body)) {
        series.emplace(one[QStringLiteral("uid")].toString(), one[QStringLiteral("objectsCount")].toInt());
        // The whole object is compared, so a missing or an additional key fails as well as a wrong
        // number.
        EXPECT_EQ(one[QStringLiteral("status")].toObject(), (QJsonObject{{"uploaded", 0}, {"compressed", 0}}));
    }
    EXPECT_EQ(series, (std::set<std::pair<QString, int>>{{"1.2.9.1.1", 2}, {"1.2.9.1.2", 1}}));
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/studies/9.9.9/series")).status, 404);
}

TEST_P(StudyEndpointsTest, MoveSendsEveryObjectToARunningPeerAndFailsForAStoppedOne)
{
    StorescpPeer destination(destinationTitle);
    ASSERT_TRUE(destination.listening());
    const int running = registerPeer(destination.port());
    // Nothing is started on this port, so the peer is known to the index but can't be reached.
    const int stopped = registerPeer(freeTcpPort());
    const QString move = QStringLiteral("/v2/studies/") + fullStudy + QStringLiteral("/move");

    const HttpAnswer sent = ask(QStringLiteral("POST"), move + QStringLiteral("?aetitle-id=%1").arg(running));
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(
        QJsonDocument::fromJson(sent.body).object(),
        (QJsonObject{{"success", true}, {"message", "Completed images: 3, Failed images: 0, Remaining images: 0"}}));
    // Names consist of modality and SOP instance UID. They are sorted because the order of sending
    // isn't prescribed.
    QStringList received = destination.receivedFiles();
    received.sort();
    EXPECT_EQ(received, (QStringList{"CT.1.2.9.1.1.1", "CT.1.2.9.1.1.2", "MR.1.2.9.1.2.1"}));

    // A move that fails at the peer is still an answered request: the status stays 200 and the
    // outcome is in the body.
    const HttpAnswer down = ask(QStringLiteral("POST"), move + QStringLiteral("?aetitle-id=%1").arg(stopped));
    ASSERT_EQ(down.status, 200);
    const QJsonObject failed = QJsonDocument::fromJson(down.body).object();
    // The default of true makes a missing or non-boolean value fail the check instead of passing
    // as false.
    EXPECT_FALSE(failed[QStringLiteral("success")].toBool(true));
    EXPECT_FALSE(failed[QStringLiteral("message")].toString().isEmpty());

    // A missing or non-numeric ID is a bad request, while an unknown peer or study is not found.
    // The offset of 100 leads well past the ID registered last, so no peer has it.
    const struct {
        QString path;
        int status;
    } refusals[] = {
        {move, 400},
        {move + QStringLiteral("?aetitle-id=abc"), 400},
        {move + QStringLiteral("?aetitle-id=%1").arg(stopped + 100), 404},
        {QStringLiteral("/v2/studies/9.9.9/move?aetitle-id=%1").arg(running), 404},
    };
    for (const auto& row : refusals)
        EXPECT_EQ(ask(QStringLiteral("POST"), row.path).status, row.status) << row.path.toStdString();
}

// Supplies the dialect that GetParam returns in SetUp, so each test above runs against each of the
// two databases with an archive of its own.
INSTANTIATE_FOR_BOTH_DIALECTS(StudyEndpointsTest);
