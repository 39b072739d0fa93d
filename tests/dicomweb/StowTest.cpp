#include "RunningWadoService.h"
#include "dimse/DcmtkTool.h"
#include "dimse/FindscuRun.h"
#include "dimse/StoreServiceSetup.h"

#include "support/StoredPeers.h"
#include "support/StructureCases.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "notify/Event.h"
#include "notify/EventData.h"
#include "notify/EventSource.h"
#include "notify/EventType.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/RawHttpClient.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

namespace {

const QString stowTestOwnTitle = QStringLiteral("PACS_TEST");
const QString finderTitle = QStringLiteral("FINDER");
const QString stowTestWebClient = QStringLiteral("127.0.0.3");
const QString boundary = QStringLiteral("stow-test-boundary");
const QString studyA = QStringLiteral("1.2.826.0.1.3680043.2.1125.28.1");
const QString studyB = QStringLiteral("1.2.826.0.1.3680043.2.1125.28.2");

// Tags of the answer, as DICOM JSON names them.
const QString referencedSequence = QStringLiteral("00081199");
const QString failedSequence = QStringLiteral("00081198");
const QString sopClassTag = QStringLiteral("00081150");
const QString sopInstanceTag = QStringLiteral("00081155");
const QString retrieveUrlTag = QStringLiteral("00081190");
const QString failureReasonTag = QStringLiteral("00081197");

// One part of a request body: its Content-Type and further header lines, and its bytes.
struct Part {
    QString contentType;
    QByteArray data;
    QString header;
};

struct StowAnswer {
    HttpAnswer http;
    QJsonObject json;

    QJsonArray items(const QString& sequence) const
    {
        return json.value(sequence).toObject().value(QStringLiteral("Value")).toArray();
    }
};

QJsonValue firstValue(const QJsonValue& item, const QString& tag)
{
    return item.toObject().value(tag).toObject().value(QStringLiteral("Value")).toArray().first();
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The DICOMweb service with the store pipeline and the store service (for storescu and findscu, as
// FINDER) over a fresh database with one storage; the client at 127.0.0.3 may store, search and
// retrieve.
class StowTest : public testing::TestWithParam<SqlDialect> {
protected:
    virtual const TestServices& servers() const { return TestServices::shared(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20, servers());
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, stowTestOwnTitle, temporaryFolder(), storageRoot(),
                                                    finderTitle, AERights::Find | AERights::Store));
        const DbResult<int> id = storePeer(AETitle(
            -1, QStringLiteral("WEB"), stowTestWebClient, 0, false, AERights::Find | AERights::Get | AERights::Store,
            static_cast<int>(AETitleType::Wado), QString(), QString(), QString()));
        ASSERT_TRUE(id);
        peers.reload();
        storeService = std::make_unique<RunningStoreService>(storePort, peers);
        ASSERT_TRUE(storeService->listening());
        web = std::make_unique<RunningWadoService>(peers, storeService->pipeline(),
                                                   WadoRsService::Options{256 * 1024 * 1024, {}});
        ASSERT_TRUE(web->listening());
        // The announcements of new studies and series; a refused file is announced too, as a failure.
        events = QObject::connect(&storeService->events(), &EventSource::sendEvent, [this](const Event& event) {
            const EventData& data = *event.data();
            if (data.type != EventType::NewStudyReceived && data.type != EventType::NewSeriesReceived)
                return;
            QMutexLocker locker(&eventsMutex);
            eventUids << data.context.value(QStringLiteral("uid")).toString();
        });
    }

    void TearDown() override { QObject::disconnect(events); }

    QString temporaryFolder() const { return dir.filePath(QStringLiteral("tmp")); }
    QString storageRoot() const { return dir.filePath(QStringLiteral("store")); }

    QStringList raisedEventUids()
    {
        QMutexLocker locker(&eventsMutex);
        return eventUids;
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(web->port()).arg(path);
    }

    // A CT of the study in the series "<study>.1", as a DICOM file's bytes; of the patient given, or
    // of the test images' own.
    QByteArray ct(const QString& study, int number, Uint16 size = 64, const QByteArray& patientId = {}) const
    {
        const QByteArray sopInstanceUid = (study + QStringLiteral(".1.") + QString::number(number)).toLatin1();
        std::unique_ptr<DcmDataset> dataset
            = TestDatasets::image({UID_CTImageStorage, "CT", size, size}, sopInstanceUid.constData());
        if (!patientId.isEmpty())
            dataset->putAndInsertString(DCM_PatientID, patientId.constData(), Uint32(patientId.size()));
        // Whole, so that a NUL inside a UID is sent as it stands.
        const QByteArray studyUid = study.toLatin1();
        const QByteArray seriesUid = studyUid + ".1";
        dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid.constData(), Uint32(studyUid.size()));
        dataset->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.constData(), Uint32(seriesUid.size()));
        dataset->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid.constData(), Uint32(sopInstanceUid.size()));
        const QString path
            = dir.filePath(QString::fromLatin1(sopInstanceUid).remove(QChar(0)) + QStringLiteral(".dcm"));
        return TestDatasets::save(*dataset, path) ? bytesOf(path) : QByteArray();
    }

    static QString sopInstanceOf(const QString& study, int number)
    {
        return study + QStringLiteral(".1.") + QString::number(number);
    }

    QString writeBody(const QVector<Part>& parts) const
    {
        QByteArray body;
        for (const Part& part : parts) {
            body += "--" + boundary.toLatin1() + "\r\n";
            if (!part.contentType.isEmpty())
                body += "Content-Type: " + part.contentType.toLatin1() + "\r\n";
            if (!part.header.isEmpty())
                body += part.header.toLatin1() + "\r\n";
            body += "\r\n" + part.data + "\r\n";
        }
        body += "--" + boundary.toLatin1() + "--\r\n";
        const QString path = dir.filePath(QStringLiteral("body-%1").arg(++bodies));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            return QString();
        return path;
    }

    // POST with curl; the answer's JSON when there is one.
    StowAnswer post(const QString& path, const QVector<Part>& parts) const
    {
        HttpCall call;
        call.method = QStringLiteral("POST");
        call.url = url(path);
        call.headers
            = QStringList{QStringLiteral("Content-Type: multipart/related; type=\"application/dicom\"; boundary=\"%1\"")
                              .arg(boundary),
                          QStringLiteral("Accept: application/dicom+json")};
        call.from = stowTestWebClient;
        call.bodyFile = writeBody(parts);
        StowAnswer answer;
        answer.http = send(call);
        answer.json = QJsonDocument::fromJson(answer.http.body).object();
        return answer;
    }

    HttpAnswer get(const QString& absoluteUrl, const QString& accept) const
    {
        HttpCall call;
        call.url = absoluteUrl;
        call.headers = QStringList{QStringLiteral("Accept: ") + accept};
        call.from = stowTestWebClient;
        return send(call);
    }

    // The stored file of an object, found below the storage root by its name's ending.
    QString storedFile(const QString& sopInstanceUid) const
    {
        for (const QString& path : filesUnder(storageRoot())) {
            if (path.endsWith(QLatin1Char('.') + sopInstanceUid))
                return path;
        }
        return QString();
    }

    int objectRows(const QString& sopInstanceUid) const
    {
        return db
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = ?"), {sopInstanceUid})
            .toInt();
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    const quint16 storePort = freeTcpPort();
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> storeService;
    std::unique_ptr<RunningWadoService> web;
    QMetaObject::Connection events;
    QMutex eventsMutex;
    QStringList eventUids;
    mutable int bodies = 0;
};

}  // namespace

TEST_P(StowTest, ThreeDicomPartsAreStoredIndexedAndRetrievableAtTheirUrls)
{
    const QString dicom = QStringLiteral("application/dicom");
    const StowAnswer answer
        = post(QStringLiteral("/studies"), {{dicom, ct(studyA, 1)}, {dicom, ct(studyA, 2)}, {dicom, ct(studyA, 3)}});

    ASSERT_EQ(answer.http.status, 200) << answer.http.body.toStdString();
    EXPECT_TRUE(
        answer.http.header(QStringLiteral("content-type")).startsWith(QStringLiteral("application/dicom+json")));
    EXPECT_FALSE(answer.json.contains(failedSequence));
    const QJsonArray referenced = answer.items(referencedSequence);
    ASSERT_EQ(referenced.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString sopInstanceUid = sopInstanceOf(studyA, i + 1);
        EXPECT_EQ(firstValue(referenced[i], sopClassTag).toString(), QStringLiteral(UID_CTImageStorage));
        EXPECT_EQ(firstValue(referenced[i], sopInstanceTag).toString(), sopInstanceUid);
        const QString retrieveUrl = firstValue(referenced[i], retrieveUrlTag).toString();
        EXPECT_EQ(retrieveUrl, url(QStringLiteral("/studies/%1/series/%1.1/instances/%2").arg(studyA, sopInstanceUid)));
        EXPECT_EQ(get(retrieveUrl, QStringLiteral("multipart/related; type=\"application/dicom\"")).status, 200);
        EXPECT_EQ(objectRows(sopInstanceUid), 1);
        EXPECT_FALSE(storedFile(sopInstanceUid).isEmpty());
    }
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    // One new study and one new series, each announced once.
    EXPECT_EQ(raisedEventUids(), (QStringList{studyA, studyA + QStringLiteral(".1")}));
}

// UIDs with groups padded with zeros, as devices write them, are stored; ones that are no digit
// groups or are too long are refused, each request as a whole, and nothing of them is kept.
TEST_P(StowTest, ZeroPaddedUidsAreStoredAndMalformedOnesRefused)
{
    const struct {
        const char* name;
        QString study;
        int status;
    } cases[] = {
        {"zero-padded groups", QStringLiteral("1.2.826.0.1.3680043.99.1101.1.000000"), 200},
        {"a letter", QStringLiteral("1.2.826.0.1.3680043.99.1101.A1"), 409},
        {"an empty group", QStringLiteral("1.2.826.0.1.3680043.99..1101"), 409},
        {"a 65-character instance UID", QStringLiteral("1.2.826.0.1.3680043.99.") + QString(38, QLatin1Char('7')), 409},
        {"a NUL inside", QString::fromLatin1("1.2.826.0.1.3680043.99\0.1101", 28), 409},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StowAnswer answer
            = post(QStringLiteral("/studies"), {{QStringLiteral("application/dicom"), ct(c.study, 1)}});
        EXPECT_EQ(answer.http.status, c.status) << answer.http.body.toStdString();
        // Looked for as a store that cut the UID at a NUL would have filed it.
        const QString sopInstanceUid = sopInstanceOf(c.study, 1).section(QChar(0), 0, 0);
        EXPECT_EQ(objectRows(sopInstanceUid), c.status == 200 ? 1 : 0);
        EXPECT_EQ(storedFile(sopInstanceUid).isEmpty(), c.status != 200);
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// A Patient ID with a NUL inside is refused over STOW-RS (409) and C-STORE (0xC000): indexed cut
// at the NUL, the patients "NSX<NUL>A" and "NSX<NUL>B" would be one patient "NSX". Spaces and NULs
// that pad its end, in any order, are dropped, so that QIDO and C-FIND find the patient by the
// value without them; a Patient ID of NULs only is kept empty.
TEST_P(StowTest, PatientIdsWithANulInsideAreRefusedAndPaddingIsDropped)
{
    const struct {
        const char* name;
        QByteArray patientId;
        bool stored;
        QString indexed;
    } cases[] = {
        {"NSX<NUL>A", QByteArray("NSX\0A", 5), false, QString()},
        {"NSX<NUL>B", QByteArray("NSX\0B", 5), false, QString()},
        {"NSX padded", QByteArray("NSX\0", 4), true, QStringLiteral("NSX")},
        {"AB, a space, a NUL", QByteArray("AB \0", 4), true, QStringLiteral("AB")},
        {"AB, a NUL, a space", QByteArray("AB\0 ", 4), true, QStringLiteral("AB")},
        {"ab, NULs and spaces", QByteArray("ab\0 \0 ", 6), true, QStringLiteral("ab")},
        {"A<NUL>B", QByteArray("A\0B", 3), false, QString()},
        {"NULs only", QByteArray("\0\0", 2), true, QString()},
    };
    const QString studyRoot = QStringLiteral("1.2.826.0.1.3680043.99.2");
    const auto studyOf = [&](int door, int index) { return studyRoot + QString::number(100 * door + index + 101); };
    // Over STOW-RS one request a case, over C-STORE one association for all.
    QStringList storescu{
        QStringLiteral("-d"),   QStringLiteral("-nh"), QStringLiteral("-aet"),      finderTitle,
        QStringLiteral("-aec"), stowTestOwnTitle,      QStringLiteral("127.0.0.1"), QString::number(storePort)};
    QVector<quint16> expectedStatuses;
    for (int index = 0; index < int(std::size(cases)); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        const StowAnswer answer
            = post(QStringLiteral("/studies"),
                   {{QStringLiteral("application/dicom"), ct(studyOf(0, index), 1, 64, c.patientId)}});
        EXPECT_EQ(answer.http.status, c.stored ? 200 : 409) << answer.http.body.toStdString();
        if (!c.stored) {
            const QJsonArray failed = answer.items(failedSequence);
            ASSERT_EQ(failed.size(), 1);
            EXPECT_EQ(firstValue(failed[0], failureReasonTag).toInt(), 0xC000);
        }
        ASSERT_FALSE(ct(studyOf(1, index), 1, 64, c.patientId).isEmpty());
        storescu << dir.filePath(sopInstanceOf(studyOf(1, index), 1) + QStringLiteral(".dcm"));
        expectedStatuses << (c.stored ? 0x0000 : 0xC000);
    }
    const ToolResult stored = runTool(QStringLiteral("storescu"), storescu);
    EXPECT_EQ(responseStatuses(stored), expectedStatuses) << stored.output.toStdString();

    for (int door = 0; door < 2; ++door) {
        for (int index = 0; index < int(std::size(cases)); ++index) {
            const auto& c = cases[index];
            const QString study = studyOf(door, index);
            SCOPED_TRACE(std::string(c.name) + (door == 0 ? " over STOW-RS" : " over C-STORE"));
            EXPECT_EQ(objectRows(sopInstanceOf(study, 1)), c.stored ? 1 : 0);
            if (!c.stored)
                continue;
            EXPECT_EQ(
                db->scalar(QStringLiteral("SELECT PID FROM DICOM_STUDIES WHERE STUDY_UID = ?"), {study}).toString(),
                c.indexed);
            // An empty key matches any Patient ID: the answer's then shows it empty.
            const HttpAnswer qido = get(url(QStringLiteral("/studies?StudyInstanceUID=%1&PatientID=%2&includefield="
                                                           "00100020")
                                                .arg(study, c.indexed)),
                                        QStringLiteral("application/dicom+json"));
            ASSERT_EQ(qido.status, 200) << qido.body.toStdString();
            const QJsonArray studies = QJsonDocument::fromJson(qido.body).array();
            ASSERT_EQ(studies.size(), 1) << qido.body.toStdString();
            EXPECT_EQ(firstValue(studies[0], QStringLiteral("00100020")).toString(), c.indexed);
            const FindAnswer found
                = runFindscu(finderTitle, stowTestOwnTitle, storePort, {QStringLiteral("-S")},
                             {QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=") + study,
                              QStringLiteral("PatientID=") + c.indexed});
            ASSERT_EQ(found.responses.size(), 1u) << found.tool.output.toStdString();
            EXPECT_EQ(found.value(0, DCM_PatientID), c.indexed);
        }
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), 10);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 10);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// Every part gets its own outcome: the good ones are stored, each refused one is listed with the
// reason that tells the client whether sending it again can help, and with the UIDs it names as
// read (whole, a NUL inside kept) when it could be read, refused as it loads too.
TEST_P(StowTest, RefusedPartsAreListedWithTheirReasonAndTheOthersAreStored)
{
    const QString dicom = QStringLiteral("application/dicom");
    const QByteArray encoded = ct(studyA, 2);
    const QString nulInside = QString::fromLatin1("1.2.826.0.1.3680043.99\0.1102", 28);
    const StowAnswer answer
        = post(QStringLiteral("/studies/") + studyA,
               {{dicom, ct(studyA, 1)},
                {dicom, QByteArray("this is no DICOM file")},
                {dicom, encoded.toBase64(), QStringLiteral("Content-Transfer-Encoding: base64")},
                {dicom, ct(studyB, 1)},
                {QStringLiteral("application/dicom; transfer-syntax=1.2.840.10008.1.2.1"), ct(studyA, 3)},
                {QStringLiteral("text/plain"), QByteArray("hello")},
                {QString(), ct(studyA, 4)},
                {dicom, ct(studyA, 5, 64, QByteArray("NSX\0A", 5))},
                {dicom, ct(nulInside, 1)}});

    ASSERT_EQ(answer.http.status, 202) << answer.http.body.toStdString();
    const QJsonArray referenced = answer.items(referencedSequence);
    ASSERT_EQ(referenced.size(), 3);
    EXPECT_EQ(firstValue(referenced[0], sopInstanceTag).toString(), sopInstanceOf(studyA, 1));
    EXPECT_EQ(firstValue(referenced[1], sopInstanceTag).toString(), sopInstanceOf(studyA, 2));
    EXPECT_EQ(firstValue(referenced[2], sopInstanceTag).toString(), sopInstanceOf(studyA, 3));
    struct Failed {
        QString sopInstanceUid;
        int reason;
    };
    const std::vector<Failed> expected{
        {QString(), 0xC000}, {sopInstanceOf(studyB, 1), 0xA900}, {QString(), 0x0110},
        {QString(), 0xC000}, {sopInstanceOf(studyA, 5), 0xC000}, {sopInstanceOf(nulInside, 1), 0xC000}};
    const QJsonArray failed = answer.items(failedSequence);
    ASSERT_EQ(failed.size(), int(expected.size()));
    for (int i = 0; i < failed.size(); ++i) {
        EXPECT_EQ(failed[i].toObject().value(sopInstanceTag).isUndefined(), expected[i].sopInstanceUid.isEmpty()) << i;
        EXPECT_EQ(failed[i].toObject().value(sopClassTag).isUndefined(), expected[i].sopInstanceUid.isEmpty()) << i;
        if (!expected[i].sopInstanceUid.isEmpty()) {
            EXPECT_EQ(firstValue(failed[i], sopInstanceTag).toString(), expected[i].sopInstanceUid) << i;
            EXPECT_EQ(firstValue(failed[i], sopClassTag).toString(), QStringLiteral(UID_CTImageStorage)) << i;
        }
        EXPECT_EQ(firstValue(failed[i], failureReasonTag).toInt(), expected[i].reason) << i;
    }
    // The base64 part is kept decoded, as sent before encoding.
    EXPECT_EQ(bytesOf(storedFile(sopInstanceOf(studyA, 2))), encoded);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 3);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 3);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    EXPECT_FALSE(raisedEventUids().contains(studyB));
}

// Instances whose data sets DCMTK's parser can't bear (10,000 levels deep took the process down) are
// refused before it parses them, each a failed item of the answer as an unreadable part is; the
// part nested as deep as a real report is stored.
TEST_P(StowTest, InstancesTheParserCannotBearFailAndARealDepthIsStored)
{
    ASSERT_TRUE(ServicesSettings::instance()->set(ServicesSettings::maxParsedObjectSizeKey,
                                                  StructureCases::parsedLimitKiB, false));
    const std::vector<StructureCases::Case> cases = StructureCases::table();
    QVector<Part> parts;
    QStringList stored;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString uid = sopInstanceOf(studyA, int(i) + 1);
        parts.push_back({QStringLiteral("application/dicom"), StructureCases::file(cases[i], uid)});
        if (cases[i].refusal.isEmpty())
            stored << uid;
    }
    const StowAnswer answer = post(QStringLiteral("/studies"), parts);

    ASSERT_EQ(answer.http.status, 202) << answer.http.body.toStdString();
    const QJsonArray referenced = answer.items(referencedSequence);
    ASSERT_EQ(referenced.size(), stored.size());
    EXPECT_EQ(firstValue(referenced[0], sopInstanceTag).toString(), stored.first());
    const QJsonArray failed = answer.items(failedSequence);
    ASSERT_EQ(failed.size(), int(cases.size()) - stored.size());
    for (const QJsonValue& item : failed)
        EXPECT_EQ(firstValue(item, failureReasonTag).toInt(), 0xC000);
    // Each names the instance its meta header names, refused before any parse.
    int refused = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].refusal.isEmpty())
            continue;
        const QString named = cases[i].named ? sopInstanceOf(studyA, int(i) + 1) : QString();
        EXPECT_EQ(firstValue(failed[refused++], sopInstanceTag).toString(), named) << cases[i].name;
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), stored.size());
    EXPECT_EQ(filesUnder(storageRoot()).size(), stored.size());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

TEST_P(StowTest, AnInstanceStoredBeforeIsReferencedAndNotRewritten)
{
    const QString dicom = QStringLiteral("application/dicom");
    const QByteArray first = ct(studyA, 1);
    ASSERT_EQ(post(QStringLiteral("/studies"), {{dicom, first}}).http.status, 200);
    const QString path = storedFile(sopInstanceOf(studyA, 1));
    const QDateTime written = QFileInfo(path).lastModified();
    const int eventsBefore = raisedEventUids().size();

    // Another encoding of the same instance.
    std::unique_ptr<DcmDataset> changed
        = TestDatasets::image({UID_CTImageStorage, "CT", 32, 32}, sopInstanceOf(studyA, 1).toLatin1().constData());
    changed->putAndInsertString(DCM_StudyInstanceUID, studyA.toLatin1().constData());
    changed->putAndInsertString(DCM_SeriesInstanceUID, (studyA + QStringLiteral(".1")).toLatin1().constData());
    const QString changedPath = dir.filePath(QStringLiteral("changed.dcm"));
    ASSERT_TRUE(TestDatasets::save(*changed, changedPath));
    const StowAnswer again = post(QStringLiteral("/studies"), {{dicom, bytesOf(changedPath)}});

    ASSERT_EQ(again.http.status, 200) << again.http.body.toStdString();
    EXPECT_EQ(firstValue(again.items(referencedSequence)[0], sopInstanceTag).toString(), sopInstanceOf(studyA, 1));
    EXPECT_EQ(bytesOf(path), first);
    EXPECT_EQ(QFileInfo(path).lastModified(), written);
    EXPECT_EQ(objectRows(sopInstanceOf(studyA, 1)), 1);
    EXPECT_EQ(raisedEventUids().size(), eventsBefore);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

TEST_P(StowTest, PartsForWhichNoStorageHasRoomGetA700)
{
    // Room for the storage's reserve and 2 MiB more: a 64x64 CT fits, a 1280x1280 one (3.1 MiB) does not.
    db->exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = %1")
                 .arg(ServicesSettings::defaultFreeDiskSpaceLimit + 2));
    storeService->pipeline().refreshStorageDevices();
    const QString dicom = QStringLiteral("application/dicom");
    const StowAnswer some = post(QStringLiteral("/studies"),
                                 {{dicom, ct(studyA, 1)}, {dicom, ct(studyA, 2, 1280)}, {dicom, ct(studyA, 3)}});

    ASSERT_EQ(some.http.status, 202) << some.http.body.toStdString();
    EXPECT_EQ(some.items(referencedSequence).size(), 2);
    const QJsonArray failed = some.items(failedSequence);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(firstValue(failed[0], sopInstanceTag).toString(), sopInstanceOf(studyA, 2));
    EXPECT_EQ(firstValue(failed[0], failureReasonTag).toInt(), 0xA700);
    EXPECT_EQ(objectRows(sopInstanceOf(studyA, 2)), 0);

    const StowAnswer none = post(QStringLiteral("/studies"), {{dicom, ct(studyB, 1, 1280)}});
    EXPECT_EQ(none.http.status, 409) << none.http.body.toStdString();
    EXPECT_EQ(none.items(failedSequence).size(), 1);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 2);
    // The spooled request body goes when the server lets go of the request, just after its answer.
    EXPECT_TRUE(waitUntil([&] { return filesUnder(temporaryFolder()).isEmpty(); }, 5000));
}

// A body of large parts arrives into a file and its parts are read from there: each good part is
// stored byte for byte, one larger than the parser's reading window too, while a broken part
// between them is refused; nothing stays in the temporary folder.
TEST_P(StowTest, LargePartsOfASpooledBodyAreStoredAsSentBesideARefusedOne)
{
    const QString dicom = QStringLiteral("application/dicom");
    const QByteArray first = ct(studyA, 1, 512);
    const QByteArray larger = ct(studyA, 2, 1024);
    const QByteArray encoded = ct(studyA, 3, 512);
    const QByteArray last = ct(studyA, 4, 512);
    const QByteArray broken = QByteArray(300 * 1024, 'x');
    const StowAnswer answer = post(QStringLiteral("/studies/") + studyA,
                                   {{dicom, first},
                                    {dicom, broken},
                                    {dicom, larger},
                                    {dicom, encoded.toBase64(), QStringLiteral("Content-Transfer-Encoding: base64")},
                                    {dicom, last}});

    ASSERT_EQ(answer.http.status, 202) << answer.http.body.toStdString();
    const QJsonArray referenced = answer.items(referencedSequence);
    ASSERT_EQ(referenced.size(), 4);
    const QVector<QByteArray> sent{first, larger, encoded, last};
    for (int i = 0; i < referenced.size(); ++i) {
        const QString uid = sopInstanceOf(studyA, i + 1);
        EXPECT_EQ(firstValue(referenced[i], sopInstanceTag).toString(), uid);
        EXPECT_TRUE(bytesOf(storedFile(uid)) == sent.at(i)) << uid.toStdString();
        EXPECT_EQ(objectRows(uid), 1) << uid.toStdString();
    }
    const QJsonArray failed = answer.items(failedSequence);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(firstValue(failed[0], failureReasonTag).toInt(), 0xC000);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 4);
    EXPECT_TRUE(waitUntil([&] { return filesUnder(temporaryFolder()).isEmpty(); }, 5000));
}

// A large body that ends inside its last part is refused as a whole: none of its parts, though
// each complete one already lies in a file of its own, is stored, and none of those files is left.
TEST_P(StowTest, ALargeBodyCutShortStoresNothingAndLeavesNothing)
{
    const QString dicom = QStringLiteral("application/dicom");
    const QString path = writeBody({{dicom, ct(studyA, 1, 512)}, {dicom, ct(studyA, 2, 512)}});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray closing = "--" + boundary.toLatin1() + "--\r\n";
    ASSERT_TRUE(file.resize(file.size() - closing.size() - 100));
    file.close();
    HttpCall call;
    call.method = QStringLiteral("POST");
    call.url = url(QStringLiteral("/studies"));
    call.headers = QStringList{
        QStringLiteral("Content-Type: multipart/related; type=\"application/dicom\"; boundary=%1").arg(boundary)};
    call.from = stowTestWebClient;
    call.bodyFile = path;

    EXPECT_EQ(send(call).status, 400);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return filesUnder(temporaryFolder()).isEmpty(); }, 5000));
}

// curl holds back a body over 1 MiB until it is told to go on: such a store is answered and kept
// also when the connection closes after the answer, and over HTTP/1.0, which knows no interim
// answer (curl sends the body it holds back after a second).
TEST_P(StowTest, LargeStoresThatWaitForLeaveToSendTheirBodyAreAnsweredAndKept)
{
    const QList<QStringList> cases{
        {"-H", "Connection: close"},
        {"--http1.0"},
        {"--http1.0", "-H", "Expect: 100-continue"},
        {},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const std::string what = cases[i].join(' ').toStdString();
        const QString study = studyB + QStringLiteral(".%1").arg(i + 1);
        const QString body = writeBody({{QStringLiteral("application/dicom"), ct(study, 1, 1024)}});
        ASSERT_GT(QFileInfo(body).size(), 1024 * 1024);
        const HttpAnswer answer = curl(
            QStringList{"--interface", stowTestWebClient, "-H",
                        QStringLiteral("Content-Type: multipart/related; type=\"application/dicom\"; boundary=%1")
                            .arg(boundary),
                        "-H", "Accept: application/dicom+json"}
            + cases[i] + QStringList{"--data-binary", "@" + body, url(QStringLiteral("/studies"))});
        EXPECT_EQ(answer.status, 200) << what;
        EXPECT_EQ(objectRows(sopInstanceOf(study, 1)), 1) << what;
        EXPECT_FALSE(storedFile(sopInstanceOf(study, 1)).isEmpty()) << what;
    }
}

// What the service refuses from a request's head alone is refused before the client that holds
// its body back sends it: the answer comes in place of "100 Continue", and the connection closes.
TEST_P(StowTest, RequestsRefusedFromTheirHeadAreAnsweredBeforeTheirBodyIsAskedFor)
{
    struct Case {
        const char* what;
        QString from;
        QByteArray requestLine;
        qint64 length;
        int status;
    };
    const QString unknownClient = QStringLiteral("127.0.0.9");
    const QList<Case> cases{
        {"an unknown client's store", unknownClient, "POST /studies", 5 * 1024 * 1024, 401},
        {"an unknown client's workitem", unknownClient, "POST /workitems", 5000, 401},
        {"a body over the limit", stowTestWebClient, "POST /studies", 300 * 1024 * 1024, 413},
        {"a path no route serves", stowTestWebClient, "POST /studies/1.2/nothing", 5000, 404},
        {"a method the path doesn't serve", stowTestWebClient, "PUT /studies", 5000, 405},
        {"a store that is taken", stowTestWebClient, "POST /studies", 5000, 100},
    };
    const QByteArray type
        = "Content-Type: multipart/related; type=\"application/dicom\"; boundary=" + boundary.toLatin1() + "\r\n";
    for (const Case& c : cases) {
        RawHttpClient client(web->port(), QHostAddress(c.from));
        ASSERT_TRUE(client.send(c.requestLine + " HTTP/1.1\r\nHost: pacs\r\n" + type
                                + "Expect: 100-continue\r\nContent-Length: " + QByteArray::number(c.length)
                                + "\r\n\r\n"))
            << c.what;
        const std::optional<RawAnswer> answer = client.read();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        if (c.status == 100)
            continue;
        EXPECT_EQ(Http::Headers::value(answer->headers, QStringLiteral("connection")), QStringLiteral("close"))
            << c.what;
        EXPECT_TRUE(client.closedByServer()) << c.what;
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
}

// A picture sent into a stored study becomes a Secondary Capture of that study and patient, which
// the searches of both protocols find; one sent without a study opens a new one.
TEST_P(StowTest, AJpegPartBecomesASecondaryCaptureThatSearchesFind)
{
    const QByteArray ctBytes = ct(studyA, 1);
    ASSERT_EQ(post(QStringLiteral("/studies"), {{QStringLiteral("application/dicom"), ctBytes}}).http.status, 200);
    const QString jpeg = dir.filePath(QStringLiteral("picture.jpg"));
    const ToolResult converted = runTool(
        QStringLiteral("dcmj2pnm"),
        {QStringLiteral("--write-jpeg"), dir.filePath(sopInstanceOf(studyA, 1) + QStringLiteral(".dcm")), jpeg});
    ASSERT_TRUE(converted.finished && converted.exitCode == 0) << converted.output.toStdString();
    const QString jpegType = QStringLiteral("image/jpeg");

    const StowAnswer answer = post(QStringLiteral("/studies/") + studyA, {{jpegType, bytesOf(jpeg)}});
    ASSERT_EQ(answer.http.status, 200) << answer.http.body.toStdString();
    const QJsonValue item = answer.items(referencedSequence)[0];
    EXPECT_EQ(firstValue(item, sopClassTag).toString(), QStringLiteral(UID_SecondaryCaptureImageStorage));
    const QString sopInstanceUid = firstValue(item, sopInstanceTag).toString();
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), 1);

    // The picture's series, as its Retrieve URL names it.
    const QString seriesUid = firstValue(item, retrieveUrlTag).toString().section(QLatin1Char('/'), -3, -3);
    const HttpAnswer qido = get(url(QStringLiteral("/studies/%1/series/%2/instances").arg(studyA, seriesUid)),
                                QStringLiteral("application/dicom+json"));
    ASSERT_EQ(qido.status, 200) << qido.body.toStdString();
    const QJsonArray found = QJsonDocument::fromJson(qido.body).array();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(firstValue(found[0], QStringLiteral("00080018")).toString(), sopInstanceUid);
    EXPECT_EQ(firstValue(found[0], QStringLiteral("00080016")).toString(),
              QStringLiteral(UID_SecondaryCaptureImageStorage));

    const FindAnswer dimse
        = runFindscu(finderTitle, stowTestOwnTitle, storePort, {QStringLiteral("-S")},
                     {QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=") + studyA,
                      QStringLiteral("SeriesInstanceUID=") + seriesUid, QStringLiteral("SOPInstanceUID"),
                      QStringLiteral("SOPClassUID")});
    ASSERT_EQ(dimse.responses.size(), 1u) << dimse.tool.output.toStdString();
    EXPECT_EQ(dimse.value(0, DCM_SOPInstanceUID), sopInstanceUid);
    EXPECT_EQ(dimse.value(0, DCM_SOPClassUID), QStringLiteral(UID_SecondaryCaptureImageStorage));

    const StowAnswer unnamed = post(QStringLiteral("/studies"),
                                    {{jpegType, bytesOf(jpeg)}, {QStringLiteral("image/png"), QByteArray("png")}});
    ASSERT_EQ(unnamed.http.status, 202) << unnamed.http.body.toStdString();
    EXPECT_EQ(firstValue(unnamed.items(failedSequence)[0], failureReasonTag).toInt(), 0x0110);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), 2);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// A DICOMweb client written elsewhere (Python requests): CRLF body, unquoted boundary.
TEST_P(StowTest, ThreePartsFromPythonRequestsAreStored)
{
    QStringList arguments{QString::fromLatin1(TestPaths::sourceDir)
                              + QStringLiteral("/tests/dicomweb/stow_with_requests.py"),
                          url(QStringLiteral("/studies"))};
    for (int number = 1; number <= 3; ++number) {
        ASSERT_FALSE(ct(studyA, number).isEmpty());
        arguments << dir.filePath(sopInstanceOf(studyA, number) + QStringLiteral(".dcm"));
    }
    // requests connects from 127.0.0.1, which is not a known client yet.
    const DbResult<int> id
        = storePeer(AETitle(-1, QStringLiteral("PYTHON"), QStringLiteral("127.0.0.1"), 0, false, AERights::Store,
                            static_cast<int>(AETitleType::Wado), QString(), QString(), QString()));
    ASSERT_TRUE(id);
    peers.reload();
    const ToolResult result = runTool(QStringLiteral("/usr/bin/python3"), arguments);

    ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.startsWith(QStringLiteral("200\n"))) << result.output.toStdString();
    EXPECT_EQ(result.output.count(QStringLiteral("/instances/")), 3) << result.output.toStdString();
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 3);
}

// The index refuses one object after its file was moved into the storage: that object leaves no
// row (nor its new study's and series' rows), no file and no event; the others are kept.
TEST_P(StowTest, AnIndexFailureMidRunLeavesNothingOfTheFailedInstance)
{
    const QString refused = sopInstanceOf(studyB, 1);
    if (GetParam() == SqlDialect::MySql) {
        db->exec(
            QStringLiteral("CREATE TRIGGER refuse_object BEFORE INSERT ON DICOM_OBJECTS FOR EACH ROW BEGIN "
                           "IF NEW.SOP_INSTANCE_UID = '%1' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; "
                           "END IF; END")
                .arg(refused));
    } else {
        db->exec(QStringLiteral("CREATE FUNCTION refuse_object() RETURNS trigger AS $$ BEGIN "
                                "RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql"));
        db->exec(QStringLiteral("CREATE TRIGGER refuse_object BEFORE INSERT ON DICOM_OBJECTS FOR EACH ROW "
                                "WHEN (NEW.SOP_INSTANCE_UID = '%1') EXECUTE FUNCTION refuse_object()")
                     .arg(refused));
    }
    const QString dicom = QStringLiteral("application/dicom");
    const StowAnswer answer
        = post(QStringLiteral("/studies"), {{dicom, ct(studyA, 1)}, {dicom, ct(studyB, 1)}, {dicom, ct(studyA, 2)}});

    ASSERT_EQ(answer.http.status, 202) << answer.http.body.toStdString();
    EXPECT_EQ(answer.items(referencedSequence).size(), 2);
    const QJsonArray failed = answer.items(failedSequence);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(firstValue(failed[0], sopInstanceTag).toString(), refused);
    EXPECT_EQ(firstValue(failed[0], failureReasonTag).toInt(), 0xA700);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = ?"), {studyB}).toInt(),
              0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_SERIES")), 1);
    EXPECT_EQ(objectRows(refused), 0);
    EXPECT_TRUE(storedFile(refused).isEmpty());
    EXPECT_EQ(filesUnder(storageRoot()).size(), 2);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    const QStringList raised = raisedEventUids();
    EXPECT_FALSE(raised.contains(studyB)) << raised.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(raised.contains(studyB + QStringLiteral(".1")));
}

TEST_P(StowTest, RequestsThatCarryNoInstancesAreRefusedAsAWhole)
{
    const QString body = dir.filePath(QStringLiteral("body"));
    QFile file(body);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(ct(studyA, 1)) > 0);
    file.close();
    struct Case {
        const char* name;
        QStringList headers;
        int status;
    };
    const QString json = QStringLiteral("Accept: application/dicom+json");
    const std::vector<Case> cases{
        {"no Content-Type", {json, QStringLiteral("Content-Type:")}, 415},
        {"a body of another type", {json, QStringLiteral("Content-Type: text/plain")}, 415},
        {"metadata parts",
         {json, QStringLiteral("Content-Type: multipart/related; type=\"application/dicom+json\"; boundary=b")},
         415},
        {"no part at all",
         {json, QStringLiteral("Content-Type: multipart/related; type=\"application/dicom\"; boundary=b")},
         400},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        HttpCall call;
        call.method = QStringLiteral("POST");
        call.url = url(QStringLiteral("/studies"));
        call.headers = test.headers;
        call.from = stowTestWebClient;
        call.bodyFile = body;
        const HttpAnswer answer = send(call);
        EXPECT_EQ(answer.status, test.status);
        if (test.status == 415) {
            EXPECT_EQ(answer.body, "The request body's content type is not one this resource takes");
        }
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 0);

    // The same file as the whole body of its own type is stored; without an Accept header the
    // answer is the default DICOM JSON.
    HttpCall whole;
    whole.method = QStringLiteral("POST");
    whole.url = url(QStringLiteral("/studies"));
    whole.headers = QStringList{QStringLiteral("Accept:"), QStringLiteral("Content-Type: application/dicom")};
    whole.from = stowTestWebClient;
    whole.bodyFile = body;
    const HttpAnswer stored = send(whole);
    EXPECT_EQ(stored.status, 200);
    EXPECT_TRUE(stored.header(QStringLiteral("content-type")).contains(QStringLiteral("application/dicom+json")));
    EXPECT_EQ(objectRows(sopInstanceOf(studyA, 1)), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(StowTest);

namespace {

// The database server of the test's own, stopped before a request.
class StowOutageTest : public StowTest {
protected:
    const TestServices& servers() const override { return ownServers; }

    ScopedServices ownServers{{GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")}};
};

}  // namespace

TEST_P(StowOutageTest, WithoutTheDatabaseNothingIsStoredAndNothingIsLeft)
{
    const QString dicom = QStringLiteral("application/dicom");
    const QVector<Part> parts{{dicom, ct(studyA, 1)}, {dicom, ct(studyA, 2)}};
    ASSERT_TRUE(ownServers.stopServer(GetParam()));
    const StowAnswer answer = post(QStringLiteral("/studies"), parts);

    ASSERT_EQ(answer.http.status, 409) << answer.http.body.toStdString();
    const QJsonArray failed = answer.items(failedSequence);
    ASSERT_EQ(failed.size(), 2);
    for (const QJsonValue& item : failed)
        EXPECT_EQ(firstValue(item, failureReasonTag).toInt(), 0xA700);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    EXPECT_TRUE(raisedEventUids().isEmpty());
}

INSTANTIATE_FOR_BOTH_DIALECTS(StowOutageTest);
