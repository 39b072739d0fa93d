/*
 * Tests the AE title endpoints of the admin server: storing, listing and deleting peers, the
 * checks on their fields, the echo request and the certificate file. Outcomes are compared across
 * the HTTP answer, the AE_TITLES rows read through db and the peers cache, since a change has to
 * reach each of them. registerPeer stores rows without going through the endpoints, so a test can
 * start from a state that a request would be refused for. Tables of cases are sent together
 * through askEach and matched to their answers by index.
 */
#include "AdminDataSession.h"
#include "dimse/DcmtkTool.h"
#include "dimse/StorescpPeer.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "settings/CertSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <iterator>
#include <vector>

namespace {

const QString newTitle = QStringLiteral("NEWPEER");

class AETitleEndpointsTest : public AdminDataSession {
protected:
    AETitleEndpointsTest() : AdminDataSession(AERights::Store) { }

    // A known DICOM peer on this machine at the port, stored and cached; its id.
    int registerPeer(const QString& title, quint16 port, const QString& certFile = QString())
    {
        // The -1 is only a placeholder in the record; the id that counts is the one storePeer
        // returns.
        const DbResult<int> id
            = storePeer(AETitle(-1, title, QStringLiteral("127.0.0.1"), port, false, 0,
                                static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()));
        EXPECT_TRUE(id);
        // Written straight into the row, so that names the endpoints refuse, such as
        // ../outside.crt, can be stored for a test.
        if (!certFile.isEmpty())
            db->exec(QStringLiteral("UPDATE AE_TITLES SET CERT_FILE_NAME = ? WHERE ID = ?"), {certFile, id.valueOr(0)});
        // The UPDATE goes past the cache, which would otherwise not know the certificate name.
        // When storing failed, the test is already marked as failed and goes on with id 0.
        peers.reload();
        return id.valueOr(0);
    }

    static QString peerPath(int id) { return QStringLiteral("/v2/aetitles/%1").arg(id); }

    QString trustedFolder() const { return CertSettings::instance()->trustedCertsPath(); }

    // Sends a C-ECHO with the given calling title to the server's own DICOM port. A tool that did
    // not finish counts as no echo, just like a refusal.
    bool echoFrom(const QString& title) const
    {
        const ToolResult result = runTool(QStringLiteral("echoscu"), echoArguments(title, ownTitle, storePort()));
        return result.finished && result.exitCode == 0;
    }
};

// A body that is accepted as it stands. The type is given in upper case here, while records read
// back with "dicom" in lower case.
QJsonObject peerBody(const QString& title)
{
    return {{"title", title}, {"address", "127.0.0.1"}, {"port", 104}, {"type", "DICOM"}};
}

}  // namespace

TEST_P(AETitleEndpointsTest, CreatedPeerIsKnownAtOnceAndReadsBackAsStored)
{
    // With unknown peers accepted, the first echo would succeed before the peer exists and the
    // later one would prove nothing.
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(false));
    EXPECT_FALSE(echoFrom(newTitle));
    QJsonObject body = peerBody(newTitle);
    // The id and the certificate name are not the client's to choose on creation: the record must
    // come back with another id and an empty certFile.
    body.insert("id", 77);
    body.insert("certFile", "given.crt");
    body.insert("allowFind", true);
    body.insert("allowStore", true);
    body.insert("preferredTransferSyntax", "JPEG Baseline");
    const HttpAnswer created = sendJson(QStringLiteral("POST"), QStringLiteral("/v2/aetitles"), body);
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    // The answer is compact JSON, without the line breaks of the indented form.
    EXPECT_FALSE(created.body.contains('\n'));
    const QJsonObject record = jsonObjectOf(created.body);
    const int id = record["id"].toInt();
    EXPECT_NE(id, 77);
    EXPECT_EQ(created.header(QStringLiteral("location")), peerPath(id));
    // Comparing whole objects also catches a missing or an additional member. Rights that the body
    // left out, allowGet and allowMwl, read back as false.
    EXPECT_EQ(record,
              (QJsonObject{{"id", id},
                           {"title", newTitle},
                           {"description", ""},
                           {"preferredTransferSyntax", "JPEG Baseline"},
                           {"address", "127.0.0.1"},
                           {"port", 104},
                           {"useTlsPort", false},
                           {"certFile", ""},
                           {"type", "dicom"},
                           {"allowFind", true},
                           {"allowGet", false},
                           {"allowStore", true},
                           {"allowMwl", false}}));
    // No reload is called here: the request itself must have updated the cache, and with it what
    // the DICOM port accepts.
    EXPECT_TRUE(peers.findByTitle(newTitle));
    EXPECT_TRUE(echoFrom(newTitle));

    const HttpAnswer read = ask(QStringLiteral("GET"), peerPath(id));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(jsonObjectOf(read.body), record);

    // PUT replaces the record instead of merging into it: this body has no
    // preferredTransferSyntax, so the peer falls back to "As it is" and does not keep JPEG
    // Baseline.
    body = peerBody(QStringLiteral("RENAMED"));
    body.insert("id", id);
    body.insert("type", "wado");
    const HttpAnswer changed = sendJson(QStringLiteral("PUT"), peerPath(id), body);
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(jsonObjectOf(changed.body)["title"].toString(), QStringLiteral("RENAMED"));
    EXPECT_EQ(jsonObjectOf(changed.body)["preferredTransferSyntax"].toString(), QStringLiteral("As it is"));
    // The old title must leave the cache with the rename, or the peer would stay known under both.
    EXPECT_FALSE(peers.findByTitle(newTitle));

    const HttpAnswer wado = ask(QStringLiteral("GET"), QStringLiteral("/v2/aetitles?type=wado"));
    EXPECT_EQ(wado.status, 200);
    // The number after the slash is the total; the changed peer is the only one of type wado.
    EXPECT_EQ(wado.header(QStringLiteral("content-range")), QStringLiteral("items */1"));
    EXPECT_EQ(jsonArrayOf(wado.body).at(0)["id"].toInt(), id);
    const HttpAnswer all = ask(QStringLiteral("GET"), QStringLiteral("/v2/aetitles"));
    // Compared with the table's row count rather than a fixed number, so peers stored by the
    // fixture do not matter.
    const int stored = db->rowCount(QStringLiteral("AE_TITLES"));
    EXPECT_EQ(jsonArrayOf(all.body).size(), stored);
    EXPECT_EQ(all.header(QStringLiteral("content-range")), QStringLiteral("items */%1").arg(stored));
    // One less than the total, because the renamed peer now counts as wado.
    EXPECT_EQ(jsonArrayOf(ask(QStringLiteral("GET"), QStringLiteral("/v2/aetitles?type=dicom")).body).size(),
              stored - 1);

    EXPECT_EQ(ask(QStringLiteral("DELETE"), peerPath(id)).status, 204);
    EXPECT_EQ(ask(QStringLiteral("GET"), peerPath(id)).status, 404);
    // Deleting again answers 404, so a client can tell that there was nothing left to delete.
    EXPECT_EQ(ask(QStringLiteral("DELETE"), peerPath(id)).status, 404);
    EXPECT_FALSE(peers.aeTitleById(id));
}

TEST_P(AETitleEndpointsTest, BadRequestsAreRefusedAndChangeNothing)
{
    const QByteArray unsupportedType = "The request body's content type is not one this resource takes";
    const int id = registerPeer(newTitle, 104);
    const int other = registerPeer(QStringLiteral("OTHER"), 105);
    const int stored = db->rowCount(QStringLiteral("AE_TITLES"));
    // Sent to the path of the first peer but carrying the id of OTHER: accepting it could change a
    // row that the path does not name.
    QJsonObject otherRow = peerBody(QStringLiteral("HIJACK"));
    otherRow.insert("id", other);
    QJsonObject withPath = peerBody(QStringLiteral("PATHED"));
    withPath.insert("certFile", "../../etc/passwd");
    // The backslash is refused on its own too, as it separates folders on Windows.
    QJsonObject withBackslash = peerBody(QStringLiteral("PATHED"));
    withBackslash.insert("certFile", "..\\x.crt");
    QJsonObject numberType = peerBody(QStringLiteral("NUMBER"));
    numberType.insert("type", 1);
    QJsonObject noAddress = peerBody(QStringLiteral("NOWHERE"));
    noAddress.insert("address", "");
    // Each row gives a request with the status and exact body expected. Some rows are wrong in
    // more than one way and so fix the order of the checks: "{" sent as text/plain to the unknown
    // id 9999 is bad JSON, a bad type and a missing row, and must answer 415. The unknown id with
    // a good body answers 404, and so does a path whose id is not a number.
    const struct {
        const char* what;
        QString method;
        QString path;
        QByteArray body;
        QString contentType;
        int status;
        QByteArray answer;
    } cases[] = {
        {"other row", "PUT", peerPath(id), QJsonDocument(otherRow).toJson(), "application/json", 400,
         QStringLiteral("The body's id %1 is not the AE title %2 of the path").arg(other).arg(id).toUtf8()},
        {"path as certificate", "PUT", peerPath(id), QJsonDocument(withPath).toJson(), "application/json", 400,
         "request json has an invalid certFile"},
        {"path as certificate", "POST", "/v2/aetitles", QJsonDocument(withPath).toJson(), "application/json", 400,
         "request json has an invalid certFile"},
        {"backslash", "PUT", peerPath(id), QJsonDocument(withBackslash).toJson(), "application/json", 400,
         "request json has an invalid certFile"},
        {"number type", "POST", "/v2/aetitles", QJsonDocument(numberType).toJson(), "application/json", 400,
         "request json has an invalid type"},
        {"no address", "POST", "/v2/aetitles", QJsonDocument(noAddress).toJson(), "application/json", 400,
         "request json has an invalid address"},
        {"no type", "POST", "/v2/aetitles", R"({"address":"h"})", "application/json", 400, "request json has no type"},
        {"not JSON", "POST", "/v2/aetitles", "{", "application/json", 400,
         "request json is not valid JSON: unterminated object at byte 1"},
        {"not JSON type", "POST", "/v2/aetitles", QJsonDocument(peerBody("X")).toJson(), "text/plain", 415,
         unsupportedType},
        {"not JSON type first", "PUT", peerPath(9999), "{", "text/plain", 415, unsupportedType},
        {"unknown", "PUT", peerPath(9999), QJsonDocument(peerBody("X")).toJson(), "application/json", 404, ""},
        {"not a number", "PUT", "/v2/aetitles/abc", QJsonDocument(peerBody("X")).toJson(), "application/json", 404, ""},
    };
    std::vector<AdminServer::Request> requests;
    for (const auto& row : cases)
        requests.push_back(bodyRequest(row.method, row.path, row.body, row.contentType));
    const std::vector<HttpAnswer> answers = askEach(requests);
    // Must hold before the loop, which uses one index for both the answers and the cases.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].what;
        EXPECT_EQ(answers[i].body, cases[i].answer) << cases[i].what;
    }
    // The type filter of the query takes lower case only, unlike the type in a body.
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/aetitles?type=DICOM")).status, 400);
    // The refused requests must leave no trace: no row added, OTHER not renamed through the
    // foreign id, and no certificate path stored.
    EXPECT_EQ(db->rowCount(QStringLiteral("AE_TITLES")), stored);
    EXPECT_EQ(peers.aeTitleById(other)->title, QStringLiteral("OTHER"));
    EXPECT_TRUE(peers.aeTitleById(id)->certFile.isEmpty());

    // Same id in body and path, or none: accepted.
    QJsonObject sameRow = peerBody(QStringLiteral("SAME"));
    sameRow.insert("id", id);
    EXPECT_EQ(sendJson(QStringLiteral("PUT"), peerPath(id), sameRow).status, 200);
    QJsonObject zeroId = peerBody(QStringLiteral("ZERO"));
    // An id of 0 counts as not given, so it does not clash with the id of the path.
    zeroId.insert("id", 0);
    EXPECT_EQ(sendJson(QStringLiteral("PUT"), peerPath(id), zeroId).status, 200);
    EXPECT_EQ(peers.aeTitleById(id)->title, QStringLiteral("ZERO"));
}

TEST_P(AETitleEndpointsTest, TitleAddressAndPortAreChecked)
{
    const int stored = db->rowCount(QStringLiteral("AE_TITLES"));
    const struct {
        const char* what;
        // A QJsonValue rather than a string, so that a null can stand for a title that is left
        // out.
        QJsonValue title;
        QJsonValue address;
        QJsonValue port;
        const char* type;
        int status;
    } cases[] = {
        {"empty title", "", "127.0.0.1", 104, "dicom", 400},
        {"blank title", "   ", "127.0.0.1", 104, "dicom", 400},
        {"17 characters", "ABCDEFGHIJKLMNOPQ", "127.0.0.1", 104, "dicom", 400},
        {"backslash", "A\\B", "127.0.0.1", 104, "dicom", 400},
        {"control character", "A\tB", "127.0.0.1", 104, "dicom", 400},
        {"leading blank", " LEAD", "127.0.0.1", 104, "dicom", 400},
        {"beyond ASCII",
         QString::fromUtf8("\xc3\x84"
                           "BC"),
         "127.0.0.1", 104, "dicom", 400},
        {"no title", QJsonValue(), "127.0.0.1", 104, "dicom", 400},
        {"not an address", "GOOD", "not an ip", 104, "dicom", 400},
        {"address with slash", "GOOD", "host/x", 104, "dicom", 400},
        {"IPv4 address out of range", "GOOD", "999.1.1.1", 104, "dicom", 400},
        {"port 70000", "GOOD", "127.0.0.1", 70000, "dicom", 400},
        {"port 0", "GOOD", "127.0.0.1", 0, "dicom", 400},
        {"negative port", "GOOD", "127.0.0.1", -1, "dicom", 400},
        {"16 characters and a host name", "ABCDEFGHIJKLMNOP", "pacs-1.example.org", 65535, "dicom", 201},
        {"IPv6 and port 1", "SIX", "::1", 1, "dicom", 201},
        {"trailing blank and a host name with digits", "TRAIL ", "pacs2.0a", 104, "dicom", 201},
        {"DICOMweb client without port", "VIEWER", "10.1.2.3", 0, "wado", 201},
    };
    std::vector<AdminServer::Request> requests;
    for (const auto& row : cases) {
        QJsonObject body{{"address", row.address}, {"port", row.port}, {"type", row.type}};
        // Leaves the member out entirely; inserting the null would test a title of the wrong type
        // instead.
        if (!row.title.isNull())
            body.insert("title", row.title);
        requests.push_back(bodyRequest(QStringLiteral("POST"), QStringLiteral("/v2/aetitles"),
                                       QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    const std::vector<HttpAnswer> answers = askEach(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    int created = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].what << ": " << answers[i].body.toStdString();
        // Counts the answers that claim a new row, for the comparison with the table below: with
        // the four accepted cases, the table must have grown by four.
        created += answers[i].status == 201 ? 1 : 0;
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("AE_TITLES")), stored + created);
    const int id = registerPeer(newTitle, 104);
    // The same title check applies to a change, and a refused change must leave the cached title
    // as it was.
    EXPECT_EQ(sendJson(QStringLiteral("PUT"), peerPath(id), peerBody(QStringLiteral("ABCDEFGHIJKLMNOPQ"))).status, 400);
    EXPECT_EQ(peers.aeTitleById(id)->title, newTitle);
}

TEST_P(AETitleEndpointsTest, TransferSyntaxesOfferAsItIsFirst)
{
    const QJsonArray names
        = jsonArrayOf(ask(QStringLiteral("GET"), QStringLiteral("/v2/aetitles/transfer-syntaxes")).body);
    // Stops here on another size, since the last entry is read at index 11.
    ASSERT_EQ(names.size(), 12);
    // The first entry is also the value a peer gets when its body names no transfer syntax.
    EXPECT_EQ(names.at(0).toString(), QStringLiteral("As it is"));
    EXPECT_EQ(names.at(1).toString(), QStringLiteral("Little Endian Implicit"));
    EXPECT_EQ(names.at(11).toString(), QStringLiteral("RLE Lossless"));
}

TEST_P(AETitleEndpointsTest, EchoTellsWhetherThePeerAnswered)
{
    // A real peer that listens on a port of its own, so the echo goes over the network as in
    // production.
    StorescpPeer destination(QStringLiteral("DEST"));
    ASSERT_TRUE(destination.listening());
    const int running = registerPeer(QStringLiteral("DEST"), destination.port());
    // Nothing was listening on this port when it was picked, so the connection attempt is expected
    // to fail.
    const int stopped = registerPeer(QStringLiteral("GONE"), freeTcpPort());

    const HttpAnswer answered = ask(QStringLiteral("POST"), peerPath(running) + QStringLiteral("/echo?timeout=5"));
    ASSERT_EQ(answered.status, 200);
    EXPECT_EQ(jsonObjectOf(answered.body), (QJsonObject{{"success", true}, {"message", "Success"}}));

    // An unreachable peer is a result and not an HTTP error: the status stays 200, and the body
    // tells of the failure.
    const HttpAnswer down = ask(QStringLiteral("POST"), peerPath(stopped) + QStringLiteral("/echo?timeout=0"));
    ASSERT_EQ(down.status, 200);
    const QJsonObject failed = jsonObjectOf(down.body);
    // The default of true makes a missing success member fail the test instead of passing as
    // false.
    EXPECT_FALSE(failed["success"].toBool(true));
    EXPECT_FALSE(failed["message"].toString().isEmpty());
    EXPECT_NE(failed["message"].toString(), QStringLiteral("Success"));

    // The timeout has to be given and has to be a number; neither case falls back to a default.
    EXPECT_EQ(ask(QStringLiteral("POST"), peerPath(running) + QStringLiteral("/echo")).status, 400);
    EXPECT_EQ(ask(QStringLiteral("POST"), peerPath(running) + QStringLiteral("/echo?timeout=x")).status, 400);
    // Uses an id well past the last one stored, so no row has it.
    EXPECT_EQ(ask(QStringLiteral("POST"), peerPath(stopped + 100) + QStringLiteral("/echo?timeout=1")).status, 404);
}

TEST_P(AETitleEndpointsTest, CertificateIsUploadedReadAndDeletedInTheTrustedFolder)
{
    const int id = registerPeer(newTitle, 104);
    const QString certificate = peerPath(id) + QStringLiteral("/certificate");
    // Cleared first, so that the check after the upload shows that the upload itself set it.
    state().setNeedRestart(false);

    const HttpAnswer none = ask(QStringLiteral("GET"), certificate, {"-H", "Accept: application/octet-stream"});
    // A known peer without a certificate answers 204; 404 is kept for an unknown peer.
    EXPECT_EQ(none.status, 204);
    EXPECT_EQ(send(QStringLiteral("PUT"), certificate, "PEM", QStringLiteral("text/plain")).status, 415);

    const HttpAnswer uploaded
        = send(QStringLiteral("PUT"), certificate, "FIRST", QStringLiteral("application/octet-stream"));
    ASSERT_EQ(uploaded.status, 200);
    const QString name = jsonObjectOf(uploaded.body)["certFile"].toString();
    // The server makes up the name: a UUID in braces, whose 32 hex digits and 4 hyphens give the
    // 36 characters, followed by .crt. Nothing of the client's choosing gets into it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}\\.crt$")).match(name).hasMatch())
        << name.toStdString();
    EXPECT_TRUE(state().needRestart());
    const QString path = QDir(trustedFolder()).filePath(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("FIRST"));
    // Closed before the next upload, because on Windows an open handle can keep a file from being
    // replaced.
    file.close();

    // A second upload replaces the file under the same name and leaves no copy behind.
    const HttpAnswer replaced
        = send(QStringLiteral("PUT"), certificate, "SECOND", QStringLiteral("application/octet-stream"));
    EXPECT_EQ(jsonObjectOf(replaced.body)["certFile"].toString(), name);
    EXPECT_EQ(QDir(trustedFolder()).entryList(QDir::Files), QStringList{name});
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT CERT_FILE_NAME FROM AE_TITLES WHERE ID = ?"), {id}).toString(), name);

    // One path serves two forms: the Accept header decides between the file name as JSON and the
    // content itself.
    const HttpAnswer asJson = ask(QStringLiteral("GET"), certificate, {"-H", "Accept: application/json"});
    EXPECT_EQ(jsonObjectOf(asJson.body), (QJsonObject{{"certFile", name}}));
    const HttpAnswer asFile = ask(QStringLiteral("GET"), certificate, {"-H", "Accept: application/octet-stream"});
    EXPECT_EQ(asFile.status, 200);
    EXPECT_EQ(asFile.body, QByteArray("SECOND"));
    // The download is named after title and port, here NEWPEER_104, and not after the stored file.
    EXPECT_EQ(asFile.header(QStringLiteral("content-disposition")), newTitle + QStringLiteral("_104"));
    const HttpAnswer refused = ask(QStringLiteral("GET"), certificate, {"-H", "Accept: text/plain"});
    // The body of a 406 lists the types that are available, one on each line.
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.body, QByteArray("application/json\napplication/octet-stream"));

    const HttpAnswer removed = ask(QStringLiteral("DELETE"), certificate);
    // Unlike deleting the peer, this answers 200 with a body, as the record lives on. The file,
    // the cached name and the database column must be cleared together.
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(jsonObjectOf(removed.body), (QJsonObject{{"certFile", ""}}));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(peers.aeTitleById(id)->certFile.isEmpty());
    EXPECT_TRUE(
        db->scalar(QStringLiteral("SELECT CERT_FILE_NAME FROM AE_TITLES WHERE ID = ?"), {id}).toString().isEmpty());
    EXPECT_EQ(ask(QStringLiteral("DELETE"), peerPath(id + 100) + QStringLiteral("/certificate")).status, 404);
}

// A row whose certificate file name is a path (stored by hand or by an older version) is neither
// read, written nor deleted: each certificate request answers 409 with the reason, and the record
// itself can still be changed to a usable name or deleted.
TEST_P(AETitleEndpointsTest, StoredFileNameLeadingOutOfTheTrustedFolderTouchesNothing)
{
    // Creates the folder itself when it is missing: a name such as ../outside.crt resolves only
    // through a folder that exists, so without it the file could survive for the wrong reason.
    QDir(trustedFolder()).mkpath(QStringLiteral("."));
    const QString outside = dir.filePath(QStringLiteral("certs/outside.crt"));
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("KEEP");
    file.close();
    quint16 port = 104;
    // Three ways to be more than a plain file name: up out of the folder, an absolute path, and a
    // subfolder. The last one stays below the trusted folder and is refused all the same.
    for (const QString& name : {QStringLiteral("../outside.crt"), outside, QStringLiteral("sub/outside.crt")}) {
        const int id = registerPeer(newTitle, port++, name);
        const QString certificate = peerPath(id) + QStringLiteral("/certificate");
        const QByteArray reason
            = QStringLiteral("The certificate file name \"%1\" of AE title #%2 is not a file of the "
                             "trusted certificates folder; change the AE title's certificate "
                             "file name first")
                  .arg(name)
                  .arg(id)
                  .toUtf8();
        // The braces run the requests in this order. The upload carries other content than the
        // file, so a write that got through would show at the end.
        const HttpAnswer answers[] = {
            ask(QStringLiteral("GET"), certificate, {"-H", "Accept: application/octet-stream"}),
            send(QStringLiteral("PUT"), certificate, "EVIL", QStringLiteral("application/octet-stream")),
            ask(QStringLiteral("DELETE"), certificate),
        };
        for (const HttpAnswer& answer : answers) {
            EXPECT_EQ(answer.status, 409) << name.toStdString();
            EXPECT_EQ(answer.body, reason) << name.toStdString();
        }
        // Deleting the record must work despite the unusable name, and it must leave the file
        // alone too.
        EXPECT_EQ(ask(QStringLiteral("DELETE"), peerPath(id)).status, 204) << name.toStdString();
    }
    // Read after the whole loop, so KEEP stands for the certificate requests and the record
    // deletions alike.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("KEEP"));
}

// TEST_P only defines the tests; this line gives them their parameter, so that each one runs once
// per database dialect.
INSTANTIATE_FOR_BOTH_DIALECTS(AETitleEndpointsTest);
