#include "WadoStoredObjectsTest.h"

#include "dimse/DcmtkTool.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dicom/codec/DicomCodecs.h"
#include "dimse/AETitlesCache.h"
#include "support/FreePort.h"
#include "support/RawHttpClient.h"

#include <QDirIterator>

namespace {

const QString wadoStoredObjectsTestOwnTitle = QStringLiteral("PACS_TEST");
const QString wadoStoredObjectsTestSenderTitle = QStringLiteral("SENDER");
const QString wadoStoredObjectsTestWebClient = QStringLiteral("127.0.0.3");

QString mediaTypeOf(const HttpAnswer& answer)
{
    return answer.header(QStringLiteral("content-type")).section(QLatin1Char(';'), 0, 0);
}

}  // namespace

void WadoStoredObjectsTest::SetUp()
{
    DicomCodecs::registerCodecs();
    ASSERT_TRUE(dir.isValid());
    db = std::make_unique<TestDatabase>(GetParam(), 20, TestServices::shared());
    ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, wadoStoredObjectsTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
                                                dir.filePath(QStringLiteral("store")), wadoStoredObjectsTestSenderTitle,
                                                AERights::Store));
    const DbResult<int> id = storePeer(AETitle(-1, QStringLiteral("WEB"), wadoStoredObjectsTestWebClient, 0, false,
                                               AERights::Find | AERights::Get, static_cast<int>(AETitleType::Wado),
                                               QString(), QString(), QString()));
    ASSERT_TRUE(id);
    peers.reload();
    storePort = freeTcpPort();
    storeService = std::make_unique<RunningStoreService>(storePort, peers);
    ASSERT_TRUE(storeService->listening());
    ASSERT_NO_FATAL_FAILURE(storeFixtures());
    web = std::make_unique<RunningWadoService>(peers, storeService->pipeline(),
                                               WadoRsService::Options{1024 * 1024, {}});
    ASSERT_TRUE(web->listening());
}

void WadoStoredObjectsTest::TearDown()
{
    DicomCodecs::unregisterCodecs();
}

void WadoStoredObjectsTest::storeFile(const QString& path, const QString& proposal)
{
    const ToolResult result
        = runTool(QStringLiteral("storescu"),
                  {proposal, QStringLiteral("-aet"), wadoStoredObjectsTestSenderTitle, QStringLiteral("-aec"),
                   wadoStoredObjectsTestOwnTitle, QStringLiteral("127.0.0.1"), QString::number(storePort), path});
    ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
}

QString WadoStoredObjectsTest::storedFile(const QString& sopInstanceUid) const
{
    QDirIterator files(dir.filePath(QStringLiteral("store")), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QLatin1Char('.') + sopInstanceUid))
            return path;
    }
    return QString();
}

QString WadoStoredObjectsTest::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(web->port()).arg(path);
}

HttpCall WadoStoredObjectsTest::call(const QString& path, const QStringList& headers) const
{
    HttpCall call;
    call.url = url(path);
    call.headers = headers;
    call.from = wadoStoredObjectsTestWebClient;
    return call;
}

HttpAnswer WadoStoredObjectsTest::get(const QString& path, const QStringList& headers) const
{
    return getEach({{path, headers}}).front();
}

std::vector<HttpAnswer>
WadoStoredObjectsTest::getEach(const std::vector<std::pair<QString, QStringList>>& requests) const
{
    std::vector<HttpCall> calls;
    for (const auto& [path, headers] : requests)
        calls.push_back(call(path, headers));
    return sendEach(calls);
}

Http::MultipartParser::Result WadoStoredObjectsTest::partsOf(const HttpAnswer& answer)
{
    return Http::MultipartParser::parse(answer.header(QStringLiteral("content-type")), answer.body);
}

void WadoStoredObjectsTest::expectWholeWhenInputEnds(const QString& path, const QString& accept,
                                                     const HttpAnswer& kept) const
{
    const std::string label = (path + QLatin1Char(' ') + accept).toStdString();
    RawHttpClient client(web->port(), QHostAddress(wadoStoredObjectsTestWebClient));
    const std::optional<RawAnswer> raw = client.askThenEndInput(client.getRequest(path, {accept}));
    ASSERT_TRUE(raw) << label << ": no answer, or the connection stayed open";
    EXPECT_EQ(raw->status, kept.status) << label;
    const QString length = Http::Headers::value(raw->headers, "content-length");
    if (!length.isEmpty()) {
        EXPECT_EQ(length.toInt(), raw->body.size()) << label;
    }
    const HttpAnswer ended{raw->status, raw->headers, raw->body};
    EXPECT_TRUE(withFixedBoundary(ended) == withFixedBoundary(kept)) << label;
}

void WadoStoredObjectsTest::expectWholeWhenClosing(const std::vector<std::pair<QString, QString>>& cases) const
{
    std::vector<HttpCall> calls;
    for (const auto& [path, accept] : cases) {
        calls.push_back(call(path, {accept}));
        calls.push_back(call(path, {accept, QStringLiteral("Connection: close")}));
        calls.push_back(call(path, {accept}));
        calls.back().options = QStringList{QStringLiteral("--http1.0")};
        calls.push_back(call(path, {accept}));
        calls.back().method = QStringLiteral("HEAD");
    }
    const std::vector<HttpAnswer> answers = sendEach(calls);
    ASSERT_EQ(answers.size(), calls.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string label = (cases[n].first + QLatin1Char(' ') + cases[n].second).toStdString();
        const HttpAnswer& kept = answers[4 * n];
        EXPECT_TRUE(kept.status == 200 || kept.status == 206) << label << " " << kept.status;
        EXPECT_GT(kept.body.size(), 1000) << label;
        for (const HttpAnswer& closed : {answers[4 * n + 1], answers[4 * n + 2]}) {
            EXPECT_EQ(closed.status, kept.status) << label;
            EXPECT_EQ(closed.header(QStringLiteral("connection")), QStringLiteral("close")) << label;
            EXPECT_EQ(closed.body.size(), kept.body.size()) << label;
            EXPECT_TRUE(withFixedBoundary(closed) == withFixedBoundary(kept)) << label;
        }
        expectWholeWhenInputEnds(cases[n].first, cases[n].second, kept);
        const HttpAnswer& head = answers[4 * n + 3];
        EXPECT_EQ(head.status, kept.status) << label;
        EXPECT_EQ(mediaTypeOf(head), mediaTypeOf(kept)) << label;
        EXPECT_TRUE(head.body.isEmpty()) << label;
        if (kept.headers.contains(QStringLiteral("content-length"))) {
            EXPECT_EQ(head.header(QStringLiteral("content-length")).toInt(), kept.body.size()) << label;
        }
    }
}
