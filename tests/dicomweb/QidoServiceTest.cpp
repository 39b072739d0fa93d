#include "RunningWadoService.h"
#include "dimse/DcmtkTool.h"
#include "dimse/StoreServiceSetup.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/IndexRecords.h"
#include "support/RawHttpClient.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestPaths.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString qidoServiceTestOwnTitle = QStringLiteral("PACS_TEST");
const QString qidoServiceTestSenderTitle = QStringLiteral("SENDER");
const QString qidoServiceTestAcceptJson = QStringLiteral("Accept: application/dicom+json");
// Loopback addresses of the DICOMweb clients the index knows; 127.0.0.1 is not known.
const QString findOnlyClient = QStringLiteral("127.0.0.2");
const QString fullClient = QStringLiteral("127.0.0.3");
const QString unknownClient = QStringLiteral("127.0.0.1");

struct StoredObject {
    const char* patientId;
    const char* patientName;
    const char* studyUid;
    const char* studyDate;
    const char* seriesUid;
    const char* modality;
    const char* sopClassUid;
    const char* sopInstanceUid;
};

// The UIDs under a tag in a DICOM JSON array, in answer order.
QStringList uidsIn(const QByteArray& body, const char* tag)
{
    QStringList uids;
    for (const QJsonValue& result : QJsonDocument::fromJson(body).array())
        uids << result[QLatin1String(tag)][QStringLiteral("Value")][0].toString();
    return uids;
}

// The DICOMweb service and a store service on a test database of either server, the index fed by
// storescu with three studies: 1.2.1 (P1, DOE^JOHN, 20240105: CT series 1.2.1.1 with two objects,
// MR series 1.2.1.2 with one), 1.2.2 (P2, DOE^JANE, 20240210: one CT object) and 1.2.3 (P3,
// ROE^RICHARD, 20231231: one US object). Known DICOMweb clients: 127.0.0.2 with find only,
// 127.0.0.3 with find, get and store.
class QidoServiceTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20, servers());
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, qidoServiceTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
                                                    dir.filePath(QStringLiteral("store")), qidoServiceTestSenderTitle,
                                                    AERights::Store));
        addWebClient(findOnlyClient, AERights::Find);
        addWebClient(fullClient, AERights::Find | AERights::Get | AERights::Store);
        peers.reload();
        storePort = freeTcpPort();
        storeService = std::make_unique<RunningStoreService>(storePort, peers);
        ASSERT_TRUE(storeService->listening());
        ASSERT_NO_FATAL_FAILURE(indexThreeStudies());
        web = startWeb({});
        ASSERT_TRUE(web->listening());
    }

    virtual const TestServices& servers() const { return TestServices::shared(); }

    std::unique_ptr<RunningWadoService> startWeb(const WadoRsService::Options& options) const
    {
        WadoRsService::Options withLimit = options;
        withLimit.maxBodyBytes = bodyLimit;
        return std::make_unique<RunningWadoService>(peers, storeService->pipeline(), withLimit);
    }

    static void addWebClient(const QString& address, int rights)
    {
        const DbResult<int> id
            = storePeer(AETitle(-1, QStringLiteral("WEB"), address, 0, false, rights,
                                static_cast<int>(AETitleType::Wado), QString(), QString(), QString()));
        ASSERT_TRUE(id);
    }

    void indexThreeStudies() const
    {
        const char* ct = UID_CTImageStorage;
        const std::vector<StoredObject> objects{
            {"P1", "DOE^JOHN", "1.2.1", "20240105", "1.2.1.1", "CT", ct, "1.2.1.1.1"},
            {"P1", "DOE^JOHN", "1.2.1", "20240105", "1.2.1.1", "CT", ct, "1.2.1.1.2"},
            {"P1", "DOE^JOHN", "1.2.1", "20240105", "1.2.1.2", "MR", UID_MRImageStorage, "1.2.1.2.1"},
            {"P2", "DOE^JANE", "1.2.2", "20240210", "1.2.2.1", "CT", ct, "1.2.2.1.1"},
            {"P3", "ROE^RICHARD", "1.2.3", "20231231", "1.2.3.1", "US", UID_UltrasoundImageStorage, "1.2.3.1.1"},
        };
        QStringList arguments{QStringLiteral("-aet"),  qidoServiceTestSenderTitle,  QStringLiteral("-aec"),
                              qidoServiceTestOwnTitle, QStringLiteral("127.0.0.1"), QString::number(storePort)};
        int number = 0;
        for (const StoredObject& object : objects) {
            const auto dataset = TestDatasets::image({object.sopClassUid, object.modality}, object.sopInstanceUid);
            dataset->putAndInsertString(DCM_PatientID, object.patientId);
            dataset->putAndInsertString(DCM_PatientName, object.patientName);
            dataset->putAndInsertString(DCM_StudyInstanceUID, object.studyUid);
            dataset->putAndInsertString(DCM_StudyDate, object.studyDate);
            dataset->putAndInsertString(DCM_StudyDescription, "SURVEY");
            dataset->putAndInsertString(DCM_SeriesInstanceUID, object.seriesUid);
            dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(++number).constData());
            const QString path = dir.filePath(QString::fromLatin1(object.sopInstanceUid) + QStringLiteral(".dcm"));
            ASSERT_TRUE(TestDatasets::save(*dataset, path));
            arguments << path;
        }
        const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
        ASSERT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), int(objects.size()));
    }

    QString url(const QString& pathAndQuery, const RunningWadoService* service = nullptr) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg((service ? service : web.get())->port()).arg(pathAndQuery);
    }

    // A GET from the client with every right, asking for DICOM JSON unless told otherwise.
    HttpAnswer get(const QString& pathAndQuery, const QStringList& headers = {qidoServiceTestAcceptJson}) const
    {
        HttpCall call;
        call.url = url(pathAndQuery);
        call.headers = headers;
        call.from = fullClient;
        return send(call);
    }

    // The UIDs under the tag of a JSON search answer; empty for 204.
    QStringList found(const QString& pathAndQuery, const char* tag) const
    {
        const HttpAnswer answer = get(pathAndQuery);
        EXPECT_TRUE(answer.status == 200 || answer.status == 204) << pathAndQuery.toStdString() << " " << answer.status;
        if (answer.status == 200) {
            EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("application/dicom+json"));
        }
        return uidsIn(answer.body, tag);
    }

    static constexpr qint64 bodyLimit = 1024 * 1024;

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> storeService;
    std::unique_ptr<RunningWadoService> web;
    quint16 storePort = 0;
};

constexpr const char* qidoServiceTestStudyUid = "0020000D";
constexpr const char* seriesUid = "0020000E";
constexpr const char* instanceUid = "00080018";

}  // namespace

TEST_P(QidoServiceTest, EveryLevelAndNestedFormFindsItsRecords)
{
    struct Case {
        const char* path;
        const char* tag;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"/studies", qidoServiceTestStudyUid, {"1.2.1", "1.2.2", "1.2.3"}},
        {"/series", seriesUid, {"1.2.1.1", "1.2.1.2", "1.2.2.1", "1.2.3.1"}},
        {"/studies/1.2.1/series", seriesUid, {"1.2.1.1", "1.2.1.2"}},
        // The path names the study; the query's study filters are not read there.
        {"/studies/1.2.1/series?StudyInstanceUID=1.2.2", seriesUid, {"1.2.1.1", "1.2.1.2"}},
        {"/instances", instanceUid, {"1.2.1.1.1", "1.2.1.1.2", "1.2.1.2.1", "1.2.2.1.1", "1.2.3.1.1"}},
        {"/instances?PatientID=P1&Modality=CT", instanceUid, {"1.2.1.1.1", "1.2.1.1.2"}},
        {"/studies/1.2.1/instances", instanceUid, {"1.2.1.1.1", "1.2.1.1.2", "1.2.1.2.1"}},
        {"/studies/1.2.1/instances?PatientName=NOBODY", instanceUid, {"1.2.1.1.1", "1.2.1.1.2", "1.2.1.2.1"}},
        {"/studies/1.2.1/series/1.2.1.1/instances", instanceUid, {"1.2.1.1.1", "1.2.1.1.2"}},
        {"/studies/1.2.1/series/1.2.1.1/instances?SOPInstanceUID=1.2.1.1.2", instanceUid, {"1.2.1.1.2"}},
        {"/studies/1.2.2/series/1.2.1.1/instances", instanceUid, {}},
    };
    for (const Case& c : cases) {
        QStringList uids = found(QLatin1String(c.path), c.tag);
        uids.sort();
        EXPECT_EQ(uids, c.expected) << c.path;
    }
}

TEST_P(QidoServiceTest, FiltersAndPagingNarrowTheStudies)
{
    struct Case {
        const char* query;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"PatientName=DOE*", {"1.2.1", "1.2.2"}},
        {"PatientName=doe%5Ejohn", {"1.2.1"}},
        {"00100010=R*", {"1.2.3"}},
        {"PatientID=P2", {"1.2.2"}},
        {"PatientID=NOBODY", {}},
        {"StudyDate=20240101-20241231", {"1.2.1", "1.2.2"}},
        {"StudyDate=-20240131", {"1.2.1", "1.2.3"}},
        {"StudyInstanceUID=1.2.1%5C1.2.3", {"1.2.1", "1.2.3"}},
        {"ModalitiesInStudy=MR", {"1.2.1"}},
        {"ModalitiesInStudy=US%7CMR", {"1.2.1", "1.2.3"}},
        {"ModalitiesInStudy=mr", {"1.2.1"}},
        {"ModalitiesInStudy=us%5Cct", {"1.2.1", "1.2.2", "1.2.3"}},
        {"PatientName=DOO%5EJAHN", {}},
        {"PatientName=DOO%5EJAHN&fuzzymatching=true", {"1.2.1", "1.2.2"}},
        {"PatientName=DOO%5EJAHN&fuzzymatching=TRUE", {}},
        // Lists separated by commas, as the backslash form.
        {"StudyInstanceUID=1.2.1,1.2.3", {"1.2.1", "1.2.3"}},
        {"ModalitiesInStudy=US,MR", {"1.2.1", "1.2.3"}},
        // An empty value matches everything, also where an earlier one narrowed the search.
        {"PatientName=", {"1.2.1", "1.2.2", "1.2.3"}},
        {"PatientID=NOBODY&PatientID=", {"1.2.1", "1.2.2", "1.2.3"}},
        {"limit=0", {}},
        // A limit that is no number is no limit.
        {"limit=abc", {"1.2.1", "1.2.2", "1.2.3"}},
        {"offset=3", {}},
    };
    for (const Case& c : cases) {
        QStringList uids = found(QStringLiteral("/studies?") + QLatin1String(c.query), qidoServiceTestStudyUid);
        uids.sort();
        EXPECT_EQ(uids, c.expected) << c.query;
    }
    // Pages follow each other without overlap.
    const QStringList all = found(QStringLiteral("/studies"), qidoServiceTestStudyUid);
    EXPECT_EQ(found(QStringLiteral("/studies?limit=2"), qidoServiceTestStudyUid), all.mid(0, 2));
    EXPECT_EQ(found(QStringLiteral("/studies?limit=2&offset=2"), qidoServiceTestStudyUid), all.mid(2));
}

TEST_P(QidoServiceTest, AValueThatCannotBeMatchedIsABadRequestNamingItsParameter)
{
    for (const char* query :
         {"/studies?StudyDate=notadate", "/studies?StudyDate=2023-13-45", "/studies?StudyTime=99",
          "/studies?StudyDate=2024%27", "/series?SeriesNumber=1&StudyTime=2500",
          "/studies/1.2.1/series?PerformedProcedureStepStartDate=20240231",
          "/studies?PatientID=P1&StudyDate=20240101-tomorrow",
          // a NUL character, which no search can match (PostgreSQL can't even take it)
          "/studies?PatientName=%00", "/studies?PatientID=a%00b", "/series?Modality=%00",
          "/studies?StudyInstanceUID=1.2.1%00", "/instances?SOPInstanceUID=%00", "/studies?ModalitiesInStudy=CT%00"}) {
        const HttpAnswer answer = get(QLatin1String(query));
        EXPECT_EQ(answer.status, 400) << query;
        const QString parameter = QString::fromLatin1(query)
                                      .section(QLatin1Char('?'), 1)
                                      .section(QLatin1Char('&'), -1)
                                      .section(QLatin1Char('='), 0, 0);
        EXPECT_TRUE(answer.body.contains(parameter.toLatin1())) << query << " " << answer.body.toStdString();
    }
    // A workitem search is refused alike: no route takes a NUL character.
    const HttpAnswer workitems = get(QStringLiteral("/workitems?PatientID=%00"));
    EXPECT_EQ(workitems.status, 400);
    EXPECT_EQ(workitems.body, QByteArray("The value of PatientID holds a NUL character"));
}

// Names as an older version stored them, trailing empty components and groups kept, match with or
// without them.
TEST_P(QidoServiceTest, NamesMatchWithoutTrailingEmptyComponentsOnEitherSide)
{
    const std::pair<const char*, const char*> stored[]
        = {{"TRAIL^TEST^^", "1.2.8.1"}, {"Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1=", "1.2.8.2"}};
    const int device = IndexRecords::insertDevice();
    for (const auto& [name, uid] : stored)
        IndexRecords::storeStudy(QString::fromLatin1(uid), QStringLiteral("P8"), QString::fromUtf8(name), device);
    const std::pair<const char*, QStringList> cases[] = {
        {"PatientName=TRAIL%5ETEST%5E%5E", {"1.2.8.1"}},
        {"PatientName=TRAIL%5ETEST", {"1.2.8.1"}},
        {"PatientName=Wang%5EXiaoDong%3D%E7%8E%8B%5E%E5%B0%8F%E6%9D%B1%3D", {"1.2.8.2"}},
        {"PatientName=Wang%5EXiaoDong%3D%E7%8E%8B%5E%E5%B0%8F%E6%9D%B1", {"1.2.8.2"}},
        {"PatientName=Wang%5EXiaoDong", {}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(found(QStringLiteral("/studies?") + QLatin1String(query), qidoServiceTestStudyUid), expected)
            << query;
}

TEST_P(QidoServiceTest, NoMatchIsNoContent)
{
    const HttpAnswer answer = get(QStringLiteral("/studies?PatientID=NOBODY"));
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("application/dicom+json"));
    EXPECT_TRUE(answer.body.isEmpty());
}

TEST_P(QidoServiceTest, ResultsCarryTheirAttributesAndRetrieveUrls)
{
    const QString base = url(QString());
    const QJsonObject study
        = QJsonDocument::fromJson(get(QStringLiteral("/studies?StudyInstanceUID=1.2.1")).body).array()[0].toObject();
    EXPECT_EQ(study["00201206"]["Value"][0].toInt(), 2);  // related series
    EXPECT_EQ(study["00201208"]["Value"][0].toInt(), 3);  // related instances
    EXPECT_EQ(study["00080061"]["Value"].toArray().size(), 2);  // CT and MR
    EXPECT_EQ(study["00081190"]["Value"][0].toString(), base + QStringLiteral("/studies/1.2.1"));
    EXPECT_FALSE(study.contains(QStringLiteral("00081030")));  // Study Description only on request

    // Without includefield a series still knows the study its Retrieve URL names.
    const QJsonArray series
        = QJsonDocument::fromJson(get(QStringLiteral("/series?SeriesInstanceUID=1.2.1.1")).body).array();
    ASSERT_EQ(series.size(), 1);
    EXPECT_EQ(series[0]["00081190"]["Value"][0].toString(), base + QStringLiteral("/studies/1.2.1/series/1.2.1.1"));
    EXPECT_EQ(series[0]["00201209"]["Value"][0].toInt(), 2);

    const QJsonObject instance
        = QJsonDocument::fromJson(get(QStringLiteral("/studies/1.2.3/series/1.2.3.1/instances")).body)
              .array()[0]
              .toObject();
    EXPECT_EQ(instance["00080056"]["Value"][0].toString(), QStringLiteral("ONLINE"));
    EXPECT_EQ(instance["00280010"]["Value"][0].toInt(), 64);  // Rows
    EXPECT_EQ(instance["00081190"]["Value"][0].toString(),
              base + QStringLiteral("/studies/1.2.3/series/1.2.3.1/instances/1.2.3.1.1"));
}

TEST_P(QidoServiceTest, IncludeFieldAddsAttributesByKeywordTagOrAll)
{
    const auto first = [this](const QString& pathAndQuery) {
        return QJsonDocument::fromJson(get(pathAndQuery).body).array()[0].toObject();
    };
    const QJsonObject byKeyword
        = first(QStringLiteral("/studies?StudyInstanceUID=1.2.1&includefield=StudyDescription"));
    EXPECT_EQ(byKeyword["00081030"]["Value"][0].toString(), QStringLiteral("SURVEY"));
    const QJsonObject byTag = first(QStringLiteral("/studies/1.2.1/series/1.2.1.2/instances?includefield=00081030"));
    EXPECT_EQ(byTag["00081030"]["Value"][0].toString(), QStringLiteral("SURVEY"));
    const QJsonObject listed
        = first(QStringLiteral("/series?SeriesInstanceUID=1.2.2.1&includefield=PatientName&includefield=PatientID"));
    EXPECT_EQ(listed["00100010"]["Value"][0]["Alphabetic"].toString(), QStringLiteral("DOE^JANE"));
    EXPECT_EQ(listed["00100020"]["Value"][0].toString(), QStringLiteral("P2"));
    // "all": every attribute the index may fill, those of other levels present and empty.
    const QJsonObject all = first(QStringLiteral("/studies?StudyInstanceUID=1.2.1&includefield=all"));
    for (const char* tag : {"00080060", "00080018", "00280010", "0020000E"})
        EXPECT_TRUE(all.contains(QLatin1String(tag)) && !all[QLatin1String(tag)].toObject().contains("Value")) << tag;
    EXPECT_EQ(all["00100020"]["Value"][0].toString(), QStringLiteral("P1"));
}

TEST_P(QidoServiceTest, AnswersNegotiateJsonOrMultipartXml)
{
    // Without an Accept header, or with an empty one, anything is acceptable: DICOM JSON.
    for (const QStringList& headers :
         {QStringList{QStringLiteral("Accept:")}, QStringList{QStringLiteral("Accept;")}}) {
        const HttpAnswer answered = get(QStringLiteral("/studies"), headers);
        EXPECT_EQ(answered.status, 200) << headers.join(QString()).toStdString();
        EXPECT_EQ(answered.header(QStringLiteral("content-type")), QStringLiteral("application/dicom+json"));
        EXPECT_EQ(uidsIn(answered.body, qidoServiceTestStudyUid).size(), 3);
    }
    const HttpAnswer plainJson = get(QStringLiteral("/studies"), {QStringLiteral("Accept: application/json")});
    EXPECT_EQ(plainJson.status, 200);
    EXPECT_EQ(plainJson.header(QStringLiteral("content-type")), QStringLiteral("application/dicom+json"));
    EXPECT_EQ(uidsIn(plainJson.body, qidoServiceTestStudyUid).size(), 3);

    static const QRegularExpression multipartType(
        QStringLiteral("^multipart/related; type=application/dicom\\+xml; boundary=([A-Za-z0-9]{12})$"));
    for (const char* accept :
         {"Accept: multipart/related; type=\"application/dicom+xml\"", "Accept: application/dicom+xml",
          "Accept: text/html, application/dicom+xml, application/dicom+json"}) {
        const HttpAnswer xml = get(QStringLiteral("/series"), {QLatin1String(accept)});
        EXPECT_EQ(xml.status, 200) << accept;
        const QRegularExpressionMatch match = multipartType.match(xml.header(QStringLiteral("content-type")));
        ASSERT_TRUE(match.hasMatch()) << accept << " " << xml.header(QStringLiteral("content-type")).toStdString();
        const QByteArray delimiter = "--" + match.captured(1).toLatin1();
        EXPECT_EQ(xml.body.count(delimiter + "\r\ncontent-type: application/dicom+xml\r\n"), 4) << accept;
        EXPECT_EQ(xml.body.count("<NativeDicomModel"), 4);
        EXPECT_TRUE(xml.body.trimmed().endsWith(delimiter + "--"));
    }
}

TEST_P(QidoServiceTest, ClientsNeedTheRightOfTheirRequest)
{
    struct Case {
        const char* method;
        const char* path;
        QString from;
        bool acceptUnknown;
        int status;
    };
    const std::vector<Case> cases{
        {"GET", "/studies", unknownClient, false, 401},
        {"OPTIONS", "/studies", unknownClient, false, 401},
        {"GET", "/studies", unknownClient, true, 200},
        {"GET", "/studies/1.2.1/metadata", unknownClient, true, 200},
        {"OPTIONS", "/studies", unknownClient, true, 200},
        {"POST", "/studies", unknownClient, true, 401},
        {"PUT", "/workitems/1.2/state", unknownClient, true, 401},
        {"GET", "/studies", findOnlyClient, false, 200},
        {"GET", "/studies/1.2.1/metadata", findOnlyClient, false, 406},
        {"POST", "/studies", findOnlyClient, false, 406},
        {"OPTIONS", "/studies/1.2.1", findOnlyClient, false, 200},
        {"POST", "/studies", fullClient, false, 415},  // let through to the store, which wants a body
        {"PUT", "/workitems/1.2/state", fullClient, false, 415},  // let through to the state change, which wants a body
        {"DELETE", "/studies", fullClient, false, 405},  // no route serves DELETE
        {"DELETE", "/studies", unknownClient, true, 405},
        {"DELETE", "/studies", unknownClient, false, 401},
        {"PATCH", "/nothing/here", fullClient, false, 404},
        {"HEAD", "/studies", findOnlyClient, false, 200},
        {"HEAD", "/studies/1.2.1/metadata", findOnlyClient, false, 406},
        {"HEAD", "/studies/1.2.1/metadata", fullClient, false, 200},
        {"GET", "/studies/1.2.1/series/1.2.1.1/instances/1.2.1.1.1/frames/1", fullClient, false, 200},
        {"GET", "/", fullClient, false, 400},  // WADO-URI without its parameters
        {"GET", "/studies/1.2.1/", fullClient, false, 404},
        {"GET", "/nothing/here", fullClient, false, 404},
    };
    for (const Case& c : cases) {
        web->setAcceptUnknown(c.acceptUnknown);
        HttpCall call;
        call.method = QLatin1String(c.method);
        call.url = url(QLatin1String(c.path));
        call.headers = QStringList{qidoServiceTestAcceptJson};
        call.from = c.from;
        const HttpAnswer answer = send(call);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " from " << c.from.toStdString()
                                           << (c.acceptUnknown ? " (unknown accepted)" : "");
    }
}

TEST_P(QidoServiceTest, ForwardingHeadersNameTheClientOnlyThroughTrustedProxies)
{
    HttpCall forged;
    forged.url = url(QStringLiteral("/studies"));
    forged.headers = QStringList{qidoServiceTestAcceptJson, QStringLiteral("X-Forwarded-For: ") + fullClient};
    forged.from = unknownClient;
    EXPECT_EQ(send(forged).status, 401);

    WadoRsService::Options behindProxy;
    behindProxy.trustedProxies = {QHostAddress(unknownClient)};
    const std::unique_ptr<RunningWadoService> proxied = startWeb(behindProxy);
    ASSERT_TRUE(proxied->listening());
    HttpCall forwarded = forged;
    forwarded.url = url(QStringLiteral("/studies"), proxied.get());
    forwarded.headers = QStringList{qidoServiceTestAcceptJson, QStringLiteral("X-Forwarded-For: ") + findOnlyClient};
    EXPECT_EQ(send(forwarded).status, 200);
    forwarded.method = QStringLiteral("POST");
    EXPECT_EQ(send(forwarded).status, 406);
}

TEST_P(QidoServiceTest, BodiesOverTheLimitAreRefusedUnread)
{
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    QFile large(path);
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    large.write(QByteArray(int(bodyLimit) + 1, 'x'));
    large.close();
    HttpCall call;
    call.method = QStringLiteral("POST");
    call.url = url(QStringLiteral("/studies"));
    call.headers = QStringList{QStringLiteral("Content-Type: application/dicom")};
    call.from = fullClient;
    call.bodyFile = path;
    EXPECT_EQ(send(call).status, 413);
}

// A DICOMweb client written elsewhere (Python requests and pydicom) reads every level's answer as
// DICOM JSON.
TEST_P(QidoServiceTest, AnswersParseWithAnIndependentDicomJsonReader)
{
    web->setAcceptUnknown(true);
    const QString script
        = QString::fromLatin1(TestPaths::sourceDir) + QStringLiteral("/tests/dicomweb/check_dicom_json.py");
    QStringList urls;
    for (const char* path : {"/studies?includefield=all", "/series?includefield=all", "/instances?includefield=all"})
        urls << url(QLatin1String(path));
    const ToolResult result = runTool(QStringLiteral("/usr/bin/python3"), QStringList{script} + urls);
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("12 results"))) << result.output.toStdString();
}

// A client that shuts down its sending side right after its search (nc -N, some proxies) gets
// the answer whole, then the server closes.
TEST_P(QidoServiceTest, AClientThatEndsItsInputAfterItsSearchGetsTheWholeAnswer)
{
    for (const QString& search : {QStringLiteral("/studies"), QStringLiteral("/studies/1.2.1/series"),
                                  QStringLiteral("/instances?PatientID=P1&includefield=all")}) {
        const HttpAnswer kept = get(search);
        ASSERT_EQ(kept.status, 200) << search.toStdString();
        RawHttpClient client(web->port(), QHostAddress(fullClient));
        const std::optional<RawAnswer> ended
            = client.askThenEndInput(client.getRequest(search, {qidoServiceTestAcceptJson}));
        ASSERT_TRUE(ended) << search.toStdString() << ": no answer, or the connection stayed open";
        EXPECT_EQ(ended->status, 200) << search.toStdString();
        EXPECT_EQ(Http::Headers::value(ended->headers, "content-length").toInt(), ended->body.size())
            << search.toStdString();
        EXPECT_EQ(ended->body, kept.body) << search.toStdString();
    }
}

// An answer of many pieces is made while it goes out: over HTTP/1.1 in chunks, to an HTTP/1.0
// client until the connection closes. Either way it arrives whole, every study once, and an
// independent reader takes it as DICOM JSON.
TEST_P(QidoServiceTest, LargeAnswersArriveWholeAndValid)
{
    constexpr int addedStudies = 150;
    const int deviceId = IndexRecords::insertDevice(dir.filePath(QStringLiteral("large")));
    QStringList expected{QStringLiteral("1.2.1"), QStringLiteral("1.2.2"), QStringLiteral("1.2.3")};
    for (int i = 1; i <= addedStudies; ++i) {
        const QString uid = QStringLiteral("1.2.9.%1").arg(i);
        IndexRecords::storeStudy(uid, QStringLiteral("L%1").arg(i), QStringLiteral("LARGE^%1").arg(i), deviceId);
        expected << uid;
    }
    expected.sort();
    const QString all = url(QStringLiteral("/studies?includefield=all"));

    struct Case {
        QStringList options;
        QString transferEncoding;
    };
    const std::vector<Case> cases{{{}, QStringLiteral("chunked")}, {{QStringLiteral("--http1.0")}, QString()}};
    for (const Case& c : cases) {
        const HttpAnswer answer = curl(QStringList{QStringLiteral("--interface"), fullClient} + c.options
                                       + QStringList{QStringLiteral("-H"), qidoServiceTestAcceptJson, all});
        EXPECT_EQ(answer.status, 200) << c.options.join(' ').toStdString();
        EXPECT_EQ(answer.header(QStringLiteral("transfer-encoding")), c.transferEncoding);
        EXPECT_GT(answer.body.size(), 128 * 1024);
        QStringList uids = uidsIn(answer.body, qidoServiceTestStudyUid);
        uids.sort();
        EXPECT_EQ(uids, expected) << c.options.join(' ').toStdString();
    }

    // Too long to be made whole: it goes out in chunks as it is made, to a client that has ended
    // its input as to any other.
    RawHttpClient halfClosed(web->port(), QHostAddress(fullClient));
    const std::optional<RawAnswer> ended = halfClosed.askThenEndInput(
        halfClosed.getRequest(QStringLiteral("/studies?includefield=all"), {qidoServiceTestAcceptJson}));
    ASSERT_TRUE(ended);
    EXPECT_EQ(Http::Headers::value(ended->headers, "transfer-encoding"), QStringLiteral("chunked"));
    QStringList endedUids = uidsIn(ended->body, qidoServiceTestStudyUid);
    endedUids.sort();
    EXPECT_EQ(endedUids, expected);

    web->setAcceptUnknown(true);
    const QString script
        = QString::fromLatin1(TestPaths::sourceDir) + QStringLiteral("/tests/dicomweb/check_dicom_json.py");
    const ToolResult result = runTool(QStringLiteral("/usr/bin/python3"), QStringList{script, all});
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("%1 results").arg(addedStudies + 3)))
        << result.output.toStdString();
}

INSTANTIATE_FOR_BOTH_DIALECTS(QidoServiceTest);

namespace {

class QidoOutageTest : public QidoServiceTest {
protected:
    const TestServices& servers() const override { return ownServers; }

    ScopedServices ownServers{{GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")}};
};

}  // namespace

TEST_P(QidoOutageTest, ADatabaseOutageIsAServerErrorNotAnEmptyAnswer)
{
    ASSERT_TRUE(ownServers.stopServer(GetParam()));
    for (const char* path : {"/studies", "/series", "/studies/1.2.1/instances"}) {
        const HttpAnswer answer = get(QLatin1String(path));
        EXPECT_EQ(answer.status, 500) << path;
        EXPECT_TRUE(answer.body.isEmpty()) << path;
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(QidoOutageTest);
