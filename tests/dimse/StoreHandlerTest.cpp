/*
 * Runs the store service on a test database and a free local port, sends it objects and checks
 * what became of them. The objects come from DCMTK's command line tools, from an association the
 * test drives itself, or as raw PDUs written to a socket. The tests then hold the status the
 * sender got against the rows in the database and the files under the storage and temporary
 * folders, since a refusal must leave nothing behind in any of them. The fixture prepares
 * database, folders and peer before the service starts, and the tests run for both SQL dialects.
 * Settings, the stop flag and the byte budget for peers are shared with the running service, so
 * changing them in a test changes how it answers.
 */
#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"

#include "core/PeerBytes.h"
#include "core/ProcessStop.h"

#include "dicom/records/AETitle.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/StructureCases.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestFiles.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The raw association requests below repeat this title as the literal PACS_TEST, so the two have
// to change together.
const QString storeHandlerTestOwnTitle = QStringLiteral("PACS_TEST");
const QString storeHandlerTestPeerTitle = QStringLiteral("MODALITY");
// Has to be the Study Instance UID that TestDatasets::ct() carries, because the expected storage
// path is built from it.
const QString ctStudyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.2.1");
// Has to be the SOP Instance UID of TestDatasets::ct(), for the same reason. Tests that need
// several objects append components to it, such as .10 or .1.500.
const QString ctSopUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.1");

// The store service on a test database of its own, with one storage and one peer that may store.
class StoreHandlerTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The steps depend on each other: the peer is set up first, then the cache loads it, and only
    // then does the service start that is given the cache.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A fatal assertion in a helper only returns from that helper; this wrapper makes it end
        // SetUp as well.
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(db, storeHandlerTestOwnTitle, temporaryFolder(), storageRoot(),
                                                    storeHandlerTestPeerTitle, AERights::Store));
        peers.reload();
        service = std::make_unique<RunningStoreService>(port, peers);
        ASSERT_TRUE(service->listening());
    }

    // This folder and the storage root are siblings below the test's directory, so the input files
    // written directly into that directory never count in filesUnder() of either.
    QString temporaryFolder() const { return dir.filePath(QStringLiteral("tmp")); }
    QString storageRoot() const { return dir.filePath(QStringLiteral("store")); }

    // The name is relative to the test's directory and may contain a subfolder, which the caller
    // has to create first. A failed save is only recorded, since a method that returns a value
    // cannot use a fatal assertion.
    QString writeFile(DcmDataset& dataset, const QString& name) const
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(TestDatasets::save(dataset, path));
        return path;
    }

    // The files come last, after host and port, so callers put further options in front of this
    // list.
    QStringList storeArguments(const QStringList& files) const
    {
        return QStringList{QStringLiteral("-aet"),   storeHandlerTestPeerTitle,   QStringLiteral("-aec"),
                           storeHandlerTestOwnTitle, QStringLiteral("127.0.0.1"), QString::number(port)}
        + files;
    }

    // Sends one data set on an association of the test's own, announcing the data set's SOP instance
    // or the one given; the status of the response.
    Uint16 sendOnce(TestScu& scu, DcmDataset& dataset, const char* announcedSopInstanceUid = nullptr,
                    const char* context = UID_CTImageStorage) const
    {
        // Stays empty if the data set has no SOP Instance UID, and the request then announces an
        // empty one.
        OFString sopInstanceUid;
        dataset.findAndGetOFString(DCM_SOPInstanceUID, sopInstanceUid);
        // Lets the command name another instance than the data set holds, which is what the A900
        // test needs.
        if (announcedSopInstanceUid)
            sopInstanceUid = announcedSopInstanceUid;
        // Value-initialized, so that the fields not set below do not hold indeterminate values.
        T_DIMSE_Message request{};
        request.CommandField = DIMSE_C_STORE_RQ;
        // The announced class stays CT whatever context is passed, so a caller can send a CT
        // request on a context negotiated for another class. The size given to strlcpy counts the
        // terminating NUL, hence the one added to the longest UID.
        OFStandard::strlcpy(request.msg.CStoreRQ.AffectedSOPClassUID, UID_CTImageStorage, DIC_UI_LEN + 1);
        OFStandard::strlcpy(request.msg.CStoreRQ.AffectedSOPInstanceUID, sopInstanceUid.c_str(), DIC_UI_LEN + 1);
        request.msg.CStoreRQ.DataSetType = DIMSE_DATASET_PRESENT;
        T_DIMSE_Message response{};
        const OFCondition condition = scu.request(context, request, &dataset, response);
        EXPECT_TRUE(condition.good()) << condition.text();
        return responseStatus(response);
    }

    // Offers a single presentation context, the one sendOnce() uses by default. A test that needs
    // another one connects by itself.
    void connect(TestScu& scu) const
    {
        ASSERT_TRUE(scu.connect(port, storeHandlerTestPeerTitle, storeHandlerTestOwnTitle,
                                {{UID_CTImageStorage, {UID_LittleEndianExplicitTransferSyntax}}})
                        .good());
    }

    // Members are destroyed in reverse order: the service goes first, while the peer cache, the
    // folder and the database still exist. A new member the service relies on belongs above it.
    TestDatabase db{GetParam(), 20};
    QTemporaryDir dir;
    // Chosen once for each fixture object, and GoogleTest makes a new one for each test.
    const quint16 port = freeTcpPort();
    AETitlesCache peers;
    // A pointer, because the service can only be built once SetUp() has prepared what it runs on.
    std::unique_ptr<RunningStoreService> service;
};

// Reads the UID from the file's meta header, which declares how the data set behind it is encoded.
// An unreadable file gives an empty string, so the caller's comparison fails and shows the
// expected UID.
QString storedTransferSyntax(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return QString();
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return QString::fromLatin1(uid.c_str());
}

}  // namespace

// Sends one file twice, then a changed version of it with overwriting on. The duplicate is
// answered with success and leaves one row and one file; only the last send may change their
// content.
TEST_P(StoreHandlerTest, CtFromStorescuIsArchivedOnceAndReplacedOnlyWhenOverwriteIsOn)
{
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    const QString file = writeFile(*ct, QStringLiteral("ct.dcm"));
    // The path is made of values from the data set and ends in the modality and the SOP Instance
    // UID. An object sent again therefore maps to the same file.
    const QString stored
        = storageRoot() + QStringLiteral("/2024/01/02/P/PID0001/") + ctStudyUid + QStringLiteral("/CT.") + ctSopUid;

    for (int round = 0; round < 2; ++round) {
        const ToolResult sent = runTool(QStringLiteral("storescu"), storeArguments({file}));
        ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();
        EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);
        EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 1);
        EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
        // Compares the whole list rather than its size, so a copy under another name would fail as
        // well.
        EXPECT_EQ(filesUnder(storageRoot()), QStringList{stored});
        EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    }
    // The starting point for the overwrite below: the row says 7 now and has to say 8 afterwards.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT OBJECT_NUMBER FROM DICOM_OBJECTS")).toString(), QStringLiteral("7"));

    // Changed while the service is running, so the test also relies on the setting taking effect
    // without a restart.
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImage(true));
    // Only the instance number changes. The UIDs stay, so the server sees the same object with
    // other content.
    ct->putAndInsertString(DCM_InstanceNumber, "8");
    const ToolResult replaced
        = runTool(QStringLiteral("storescu"), storeArguments({writeFile(*ct, QStringLiteral("ct8.dcm"))}));
    ASSERT_EQ(replaced.exitCode, 0) << replaced.output.toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT OBJECT_NUMBER FROM DICOM_OBJECTS")).toString(), QStringLiteral("8"));
    // The path is the same before and after, so replacement shows only in the file's content,
    // which is read next.
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{stored});
    DcmFileFormat storedFile;
    ASSERT_TRUE(storedFile.loadFile(QFile::encodeName(stored).constData()).good());
    OFString number;
    storedFile.getDataset()->findAndGetOFString(DCM_InstanceNumber, number);
    EXPECT_EQ(number, "8");
}

// Compresses three copies with three codecs, sends them in one run and expects each to be kept in
// the syntax it came in.
TEST_P(StoreHandlerTest, CompressedObjectsFromDcmsendAreStoredAsReceived)
{
    // Each tool is paired with the transfer syntax its output is expected to have when it is run
    // without options.
    const std::vector<std::pair<const char*, const char*>> codecs{
        {"dcmcjpeg", UID_JPEGProcess14SV1TransferSyntax},
        {"dcmcjpls", UID_JPEGLSLosslessTransferSyntax},
        {"dcmcrle", UID_RLELosslessTransferSyntax},
    };
    QStringList files;
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        // Gives the copies UIDs ending in .10, .11 and .12. With one shared UID the second and
        // third would be duplicates of the first and would not be stored.
        ct->putAndInsertString(DCM_SOPInstanceUID,
                               QStringLiteral("%1.%2").arg(ctSopUid).arg(i + 10).toLatin1().constData());
        const QString plain = writeFile(*ct, QStringLiteral("plain%1.dcm").arg(i));
        const QString compressed = dir.filePath(QStringLiteral("compressed%1.dcm").arg(i));
        const ToolResult converted = runTool(QLatin1String(codecs[i].first), {plain, compressed});
        ASSERT_EQ(converted.exitCode, 0) << converted.output.toStdString();
        files << compressed;
    }
    // Never decompressed by the peer, so each object travels in its own transfer syntax.
    const ToolResult sent = runTool(
        QStringLiteral("dcmsend"),
        QStringList{QStringLiteral("-dn"), QStringLiteral("-aet"), storeHandlerTestPeerTitle, QStringLiteral("-aec"),
                    storeHandlerTestOwnTitle, QStringLiteral("127.0.0.1"), QString::number(port)}
            + files);
    ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();

    for (std::size_t i = 0; i < codecs.size(); ++i) {
        const QString sopUid = QStringLiteral("%1.%2").arg(ctSopUid).arg(i + 10);
        // The row and the file are checked separately, since the index could name one syntax while
        // the file holds another.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT TRANSFER_SYNTAX_UID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = ?"),
                            {sopUid})
                      .toString(),
                  QLatin1String(codecs[i].second));
        const QString stored
            = storageRoot() + QStringLiteral("/2024/01/02/P/PID0001/") + ctStudyUid + QStringLiteral("/CT.") + sopUid;
        EXPECT_EQ(storedTransferSyntax(stored), QLatin1String(codecs[i].second));
    }
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// Walks one association through a success, a lasting refusal, a lack of space and a stop. C000
// tells the sender that the object itself is at fault, A700 that a later attempt may succeed.
TEST_P(StoreHandlerTest, RefusedObjectsGetTheStatusOfTheirCauseAndTheAssociationGoesOn)
{
    TestScu scu;
    connect(scu);
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    // Creates the study and series rows that the next object contradicts.
    ASSERT_EQ(sendOnce(scu, *ct), 0x0000);

    // Its series is stored under another study: sending it again can never succeed.
    std::unique_ptr<DcmDataset> contradicting = TestDatasets::ct();
    // The Series Instance UID is left as it was. With a new study and a new instance, the clash is
    // the series alone.
    contradicting->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2.2");
    contradicting->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.2");
    EXPECT_EQ(sendOnce(scu, *contradicting), 0xC000);

    // No storage keeps its reserve free any more.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100"));
    // Makes the pipeline take in the changed row before the next object arrives.
    service->pipeline().refreshStorageDevices();
    std::unique_ptr<DcmDataset> another = TestDatasets::ct();
    // Study, series and instance are all new, so the lack of space is the only reason left to
    // refuse it.
    another->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2.3");
    another->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.3.3");
    another->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.3");
    EXPECT_EQ(sendOnce(scu, *another), 0xA700);

    // Both refused objects named a study of their own, so a count above one would mean that a
    // refusal left rows behind.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 1);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    // No explicit refresh follows this time: the success expected at the end depends on the
    // pipeline noticing the space by itself.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 1000000"));
    // A stop cut the check of its structure: it may be sent again once the server is back.
    ProcessStop::begin();
    // The stop flag belongs to the whole process and would reach later tests. The guard clears it
    // if the scope is left early; dismissing it before the explicit call keeps that from happening
    // twice.
    auto resume = qScopeGuard([] { ProcessStop::resume(); });
    EXPECT_EQ(sendOnce(scu, *another), 0xA700);
    resume.dismiss();
    ProcessStop::resume();
    // The very object refused twice above is now accepted unchanged, which shows that A700 was not
    // a verdict on the object.
    EXPECT_EQ(sendOnce(scu, *another), 0x0000);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 2);
    EXPECT_TRUE(scu.release().good());
}

// Data sets that DCMTK's parser can't bear (10,000 levels deep took the process down) are refused
// before it parses them, each answered with the reason in its Error Comment and its file removed,
// on an association that goes on; one nested as deep as a real report is stored. Sent byte by byte:
// DCMTK's own requestor would parse them first.
TEST_P(StoreHandlerTest, DataSetsTheParserCannotBearAreRefusedWithTheirReasonAndARealDepthIsStored)
{
    // Set before the first object goes out, because the expected refusals in the table are worked
    // out for this limit.
    ASSERT_TRUE(ServicesSettings::instance()->set(ServicesSettings::maxParsedObjectSizeKey,
                                                  StructureCases::parsedLimitKiB, false));
    const auto socket = connectTo(port);
    socket->write(
        rawAssociationRequest(16384, "PACS_TEST", UID_CTImageStorage, UID_LittleEndianExplicitTransferSyntax));
    // The first byte of a PDU is its type, and 2 is the acceptance of an association; a rejection
    // would start with 3.
    ASSERT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
    const std::vector<StructureCases::Case> cases = StructureCases::table();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index also counts the skipped cases, so message IDs and UIDs may have gaps but never
        // repeat.
        if (cases[i].whole)
            continue;
        const QString uid = ctSopUid + QStringLiteral(".%1").arg(i + 10);
        const QByteArray dataSet = StructureCases::dataSetOf(StructureCases::file(cases[i], uid));
        for (const QByteArray& pdu : rawStoreRequest(quint16(i + 1), UID_CTImageStorage, uid.toLatin1(), dataSet))
            socket->write(pdu);
        // The answer is read before the next request goes out, so each status belongs to its own
        // case. If the association had ended, the status would come back empty and the assertion
        // below would stop the loop.
        const QByteArray response = readPdu(*socket, 60000);
        // Element 0900 of the command group is the Status, and 0902, read further down, is the
        // Error Comment.
        const QByteArray status = rawCommandValue(response, 0x0900);
        ASSERT_EQ(status.size(), 2) << cases[i].name;
        // The status travels with its low byte first: the bytes 00 C0 give 0x00 | 0xC0 << 8, which
        // is 0xC000. The casts keep a signed char such as 0xC0 from turning negative before the
        // shift.
        EXPECT_EQ(quint8(status[0]) | quint8(status[1]) << 8, cases[i].refusal.isEmpty() ? 0x0000 : 0xC000)
            << cases[i].name;
        // An odd length is padded with a space.
        EXPECT_EQ(QString::fromLatin1(rawCommandValue(response, 0x0902)).trimmed(), cases[i].refusal) << cases[i].name;
    }
    // Each case has a UID of its own, so one row means that exactly one of the cases sent was
    // stored.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 1);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// A C-STORE whose sender stalls short of its data set's end holds what its file takes of the bytes
// kept for peers (3 MiB here): another address's C-STORE that finds no room makes it give way once
// its sender has stalled (its association ended, one line naming it, its file removed) and is
// stored.
TEST_P(StoreHandlerTest, AStoreStalledShortOfItsEndGivesWayToAnotherAddresssStore)
{
    // Lets the raw senders in without their having to match a registered peer.
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(true));
    // With 16-bit pixels the holder's 1024 by 1280 image takes 2.5 MiB and the newcomer's 1024 by
    // 1024 takes 2 MiB. Each fits into 3 MiB alone, but not both together.
    PeerBytes::setTotal(3 * 1024 * 1024);
    // The budget is shared by the whole process, so it has to be put back even if an assertion
    // ends the test early.
    const auto restore = qScopeGuard([] { PeerBytes::setTotal(PeerBytes::defaultTotal); });
    // Created before either sender connects, so that the warning cannot be logged before the
    // capture listens.
    const LogCapture log(QStringLiteral("WARN"));
    // Opens a connection from the given local address and sends one C-STORE, complete or without
    // its last PDU. The address matters because the held bytes are counted for each address.
    const auto rawStore = [this](const QString& from, const char* sopInstanceUid, Uint16 columns, bool whole) {
        const std::unique_ptr<DcmDataset> image
            = TestDatasets::image({UID_CTImageStorage, "CT", 1024, columns}, sopInstanceUid);
        auto socket = connectTo(port, QHostAddress(from));
        socket->write(
            rawAssociationRequest(16384, "PACS_TEST", UID_CTImageStorage, UID_LittleEndianImplicitTransferSyntax));
        // Not fatal, because the lambda returns the socket and GoogleTest's fatal assertions need
        // a void function.
        EXPECT_EQ(readPdu(*socket, 60000).left(1), QByteArray(1, '\x02')) << "association not accepted";
        std::vector<QByteArray> pdus = rawStoreRequest(1, UID_CTImageStorage, sopInstanceUid,
                                                       TestDatasets::encoded(*image, EXS_LittleEndianImplicit));
        // Without the PDU that carries the end of the data set, the server goes on waiting for
        // more.
        if (!whole)
            pdus.pop_back();
        for (const QByteArray& pdu : pdus)
            socket->write(pdu);
        // A Qt socket buffers what is written, and no event loop runs here to send it. The loop
        // pushes the buffer out and stops when it is empty or a wait fails.
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(60000)) { }
        // The caller has to keep the socket: destroying it would close the connection, and the
        // holder would then have left instead of stalled.
        return socket;
    };
    const auto holder = rawStore(QStringLiteral("127.0.0.1"), "1.2.826.0.1.3680043.2.1125.9.1.71", 1280, false);
    QElapsedTimer waited;
    waited.start();
    // The server takes in the data on its own threads, so the test polls. Until 2 MiB are held,
    // the newcomer might still find room and nothing would have to give way.
    while (PeerBytes::process().heldBy("127.0.0.1") < 2u * 1024 * 1024 && !waited.hasExpired(180000))
        QThread::msleep(20);
    ASSERT_GE(PeerBytes::process().heldBy("127.0.0.1"), 2u * 1024 * 1024);

    const auto newcomer = rawStore(QStringLiteral("127.0.0.2"), "1.2.826.0.1.3680043.2.1125.9.1.72", 1024, true);
    // Two zero bytes are status 0x0000, success. The wait is long because the newcomer gets its
    // room only after the holder counts as stalled.
    EXPECT_EQ(rawCommandValue(readPdu(*newcomer, 180000), 0x0900), QByteArray(2, '\0'));
    // ETIMEDOUT would mean that the holder's connection was still open after a minute.
    EXPECT_NE(connectionEnd(*holder, 60000), ETIMEDOUT) << "the stalled holder was not ended";
    // The line may be written later than the newcomer's answer, so it is awaited first and counted
    // afterwards.
    EXPECT_TRUE(log.waitFor(QStringLiteral("A C-STORE's data set coming of 127.0.0.1:"), 60000));
    EXPECT_EQ(log.count(QStringLiteral("A C-STORE's data set coming of 127.0.0.1:")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    waited.restart();
    // The removal of the holder's partial file is not tied to the newcomer's answer either, so the
    // folder gets up to a minute to become empty.
    while (!filesUnder(temporaryFolder()).isEmpty() && !waited.hasExpired(60000))
        QThread::msleep(20);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// The UID ends in a letter, while a UID may hold only digits and dots. The test asks for some
// refusal, not for a particular status.
TEST_P(StoreHandlerTest, ObjectWithAnInvalidSeriesUidFromStorescuIsRefused)
{
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    ct->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.3.1a");
    // With -v storescu prints the response it received, which the checks below search for.
    const ToolResult sent
        = runTool(QStringLiteral("storescu"),
                  QStringList{QStringLiteral("-v")} + storeArguments({writeFile(*ct, QStringLiteral("invalid.dcm"))}));
    const QString output = sent.output;
    // Checked first because the absence of a success line would also be true if no response had
    // come at all.
    EXPECT_TRUE(output.contains(QStringLiteral("Received Store Response"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Received Store Response (Success)"))) << output.toStdString();
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// The command names the instance ending in .99 while the data set holds its own UID. The object
// must not be stored under either, and the association must stay usable.
TEST_P(StoreHandlerTest, DataSetOtherThanItsRequestNamesGetsA900AndTheAssociationGoesOn)
{
    TestScu scu;
    connect(scu);
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    EXPECT_EQ(sendOnce(scu, *ct, "1.2.826.0.1.3680043.2.1125.9.1.99"), 0xA900);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    // The same data set, now announced under its own UID, is accepted on the same association.
    EXPECT_EQ(sendOnce(scu, *ct), 0x0000);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_TRUE(scu.release().good());
}

// Sends all cases in one storescu run and matches the printed statuses to them by position. Two
// single sends follow, one for a conflict with the stored object and one for a lack of space.
TEST_P(StoreHandlerTest, RefusalsToStorescuAnswerTheStatusOfTheirCause)
{
    // One element of an otherwise sound CT object is replaced by the value. It is a std::string
    // built with an explicit length where it contains a NUL, since a plain literal would end
    // there.
    struct RefusalCase {
        const char* name;
        DcmTagKey tag;
        std::string value;
        quint16 status;
    };
    // Every refusal but the want of resources says the object can never be stored as sent.
    const std::vector<RefusalCase> cases{
        {"letters in the Study Instance UID", DCM_StudyInstanceUID, "1.2.826.0.1.3680043.abc", 0xC000},
        {"SOP Instance UID climbing out of the storage", DCM_SOPInstanceUID, "..", 0xC000},
        {"a Patient ID of 5,000 characters", DCM_PatientID, std::string(5000, 'P'), 0xC000},
        {"a Patient ID longer than a folder name", DCM_PatientID, std::string(300, 'P'), 0xC000},
        {"a Patient's Name of 10,000 characters", DCM_PatientName, std::string(10000, 'N'), 0xC000},
        // storescu announces the UID cut at the NUL; the data set keeps it whole.
        {"a NUL inside the SOP Instance UID", DCM_SOPInstanceUID,
         std::string("1.2.826.0.1.3680043.2.1125.9.1.1\0.1101", 38), 0xC000},
        {"a NUL inside the Study Instance UID", DCM_StudyInstanceUID,
         std::string("1.2.826.0.1.3680043.2.1125.9.2.1\0.1101", 38), 0xC000},
        // Indexed cut at the NUL, it would be another patient's ID, name or accession number.
        {"a NUL inside the Patient ID", DCM_PatientID, std::string("PID0001\0A", 9), 0xC000},
        {"a NUL inside the Patient's Name", DCM_PatientName, std::string("Probe\0^Alice", 12), 0xC000},
        {"a NUL inside the Accession Number", DCM_AccessionNumber, std::string("A1\0B", 4), 0xC000},
        {"a sound object after the refusals", DCM_InstanceNumber, "8", 0x0000},
        {"the same object, its UID padded with NULs", DCM_SOPInstanceUID,
         std::string("1.2.826.0.1.3680043.2.1125.9.1.1\0\0", 34), 0x0000},
        {"the same object, its Patient ID padded with NULs", DCM_PatientID, std::string("PID0001\0\0", 9), 0x0000},
    };
    QStringList files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        // The length is passed along because the pointer alone would end at the first NUL: the
        // Patient ID case has 9 bytes, of which only the 7 of PID0001 would arrive.
        ct->putAndInsertString(cases[i].tag, cases[i].value.c_str(), Uint32(cases[i].value.size()));
        files << writeFile(*ct, QStringLiteral("case%1.dcm").arg(i));
    }
    // -nh: the refusals do not end the run, all objects go on one association.
    const ToolResult sent = runTool(QStringLiteral("storescu"),
                                    QStringList{QStringLiteral("-d"), QStringLiteral("-nh")} + storeArguments(files));
    const QVector<quint16> statuses = responseStatuses(sent);
    // Fatal, because the loop below indexes the statuses by case and would run past the end if one
    // were missing.
    ASSERT_EQ(statuses.size(), int(cases.size())) << sent.output.toStdString();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(statuses[int(i)], cases[i].status) << cases[i].name;
    EXPECT_TRUE(sent.output.contains(QStringLiteral("Cannot be stored as sent"))) << sent.output.toStdString();
    // Three cases succeed, yet they are one object: the last two differ from the first in padding
    // or instance number and not in identity, so they count as duplicates.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 1);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    // The stored object's SOP Instance UID in another study.
    std::unique_ptr<DcmDataset> elsewhere = TestDatasets::ct();
    // Study and series are both new, so only the SOP Instance UID clashes with what is stored.
    elsewhere->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2.7");
    elsewhere->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.3.7");
    const ToolResult conflicting = runTool(
        QStringLiteral("storescu"),
        QStringList{QStringLiteral("-d")} + storeArguments({writeFile(*elsewhere, QStringLiteral("elsewhere.dcm"))}));
    EXPECT_EQ(responseStatuses(conflicting), QVector<quint16>{0xC000}) << conflicting.output.toStdString();
    EXPECT_TRUE(conflicting.output.contains(QStringLiteral("already stored in another series or study")))
        << conflicting.output.toStdString();
    // The refused object must not leave its new study behind.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);

    // No storage keeps its reserve free any more: a want of resources, which may pass.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100"));
    service->pipeline().refreshStorageDevices();
    std::unique_ptr<DcmDataset> another = TestDatasets::ct();
    // A new instance in the study already stored, so it contradicts nothing and only the missing
    // space can refuse it.
    another->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.3");
    const ToolResult full = runTool(QStringLiteral("storescu"),
                                    QStringList{QStringLiteral("-d")}
                                        + storeArguments({writeFile(*another, QStringLiteral("another.dcm"))}));
    EXPECT_EQ(responseStatuses(full), QVector<quint16>{0xA700}) << full.output.toStdString();
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// The same object has two right outcomes, depending on the database behind the service. In both
// cases status, row and file have to agree.
TEST_P(StoreHandlerTest, StudyDescriptionBeyondWhatMariaDbTextHoldsIsStoredOnPostgresAndRefusedOnMariaDb)
{
    // 70,000 characters: PostgreSQL's texts hold them; a MariaDB TEXT column holds 65,535 bytes, and
    // what can never be indexed is refused as sent, with its reason. Only the implicit VR transfer
    // syntax carries a value that long in a Long String.
    const bool postgres = GetParam() == SqlDialect::Postgres;
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    const std::string description(70000, 'D');
    ct->putAndInsertString(DCM_StudyDescription, description.c_str());
    const QString described = dir.filePath(QStringLiteral("described.dcm"));
    // Saved here directly to choose the syntax: in explicit VR a Long String has a 16-bit length
    // field, which cannot express 70,000.
    ASSERT_TRUE(
        DcmFileFormat(ct.get()).saveFile(QFile::encodeName(described).constData(), EXS_LittleEndianImplicit).good());
    // With -xi storescu proposes implicit VR only, so the long value is not re-encoded on its way.
    const ToolResult sent
        = runTool(QStringLiteral("storescu"),
                  QStringList{QStringLiteral("-d"), QStringLiteral("-xi")} + storeArguments({described}));
    // The cast is needed because a conditional int inside braces would be a narrowing conversion.
    // Only the end of the output is shown on failure, as debug output can be very long.
    EXPECT_EQ(responseStatuses(sent), QVector<quint16>{quint16(postgres ? 0x0000 : 0xC000)})
        << sent.output.right(4000).toStdString();
    EXPECT_EQ(sent.output.contains(QStringLiteral("Cannot be stored as sent")), !postgres);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), postgres ? 1 : 0);
    EXPECT_EQ(filesUnder(storageRoot()).size(), postgres ? 1 : 0);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    if (postgres) {
        // Shows that the text was stored at full length and not cut to fit.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT LENGTH(STUDY_DESCRIPTION) FROM DICOM_STUDIES")).toInt(), 70000);
    }

    // A sound object of the same study is stored after the refusal.
    ct->putAndInsertString(DCM_StudyDescription, "CT HEAD");
    // A new instance, since on PostgreSQL the first one is already stored and would make this a
    // duplicate.
    ct->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.2");
    const ToolResult sound
        = runTool(QStringLiteral("storescu"),
                  QStringList{QStringLiteral("-d")} + storeArguments({writeFile(*ct, QStringLiteral("sound.dcm"))}));
    EXPECT_EQ(responseStatuses(sound), QVector<quint16>{0x0000}) << sound.output.right(4000).toStdString();
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), postgres ? 2 : 1);
}

// Both classes are negotiated, yet a CT request sent on the MR context gets 0x0122, SOP class not
// supported. What counts is the context a request arrives on, not whether its class was accepted
// somewhere on the association.
TEST_P(StoreHandlerTest, ObjectOfAnotherSopClassThanItsContextIsRefused)
{
    TestScu scu;
    ASSERT_TRUE(scu.connect(port, storeHandlerTestPeerTitle, storeHandlerTestOwnTitle,
                            {{UID_MRImageStorage, {UID_LittleEndianExplicitTransferSyntax}},
                             {UID_CTImageStorage, {UID_LittleEndianExplicitTransferSyntax}}})
                    .good());
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    EXPECT_EQ(sendOnce(scu, *ct, nullptr, UID_MRImageStorage), 0x0122);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    EXPECT_EQ(sendOnce(scu, *ct), 0x0000);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_TRUE(scu.release().good());
}

TEST_P(StoreHandlerTest, TemporaryFolderThatCannotBeMadeRefusesTheObject)
{
    // A plain file stands where a folder would be needed, so blocked/tmp cannot be created
    // whatever rights the test runs with.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(dir.filePath(QStringLiteral("blocked/tmp"))));
    TestScu scu;
    connect(scu);
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    // The object is sound and the trouble is on the server's side, hence A700 and not C000.
    EXPECT_EQ(sendOnce(scu, *ct), 0xA700);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    // Looks through the whole test directory for paths with a brace in them, since the temporary
    // folder setting no longer points to temporaryFolder().
    EXPECT_TRUE(filesUnder(dir.path()).filter(QStringLiteral("{")).isEmpty());
}

// Four storescu processes compete to create the same study and series rows. Each object has its
// own UID, so 4 times 500 has to give 2000 rows and 2000 files.
TEST_P(StoreHandlerTest, FourAssociationsOfOneNewStudyStoreEveryObject)
{
    // 500 objects for each association, all of one series of one study.
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    // Starting a tool does not wait for it, so earlier senders may already be running while the
    // next folder is written.
    ToolBatch batch;
    for (int association = 0; association < 4; ++association) {
        const QString folder = QStringLiteral("batch%1").arg(association);
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        for (int i = 0; i < 500; ++i) {
            // The UIDs run from .1.1 for the first association's first object to .4.500 for the
            // last one's last.
            const QString uid = QStringLiteral("%1.%2.%3").arg(ctSopUid).arg(association + 1).arg(i + 1);
            ct->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
            writeFile(*ct, QStringLiteral("%1/%2.dcm").arg(folder).arg(i));
        }
        // With +sd storescu accepts a folder and sends the files in it, which avoids 500 names on
        // the command line.
        batch.start(QStringLiteral("storescu"),
                    QStringList{QStringLiteral("+sd")} + storeArguments({dir.filePath(folder)}));
    }
    for (const ToolResult& result : batch.waitForAll(300000))
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 2000);
    EXPECT_EQ(filesUnder(storageRoot()).size(), 2000);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

TEST_P(StoreHandlerTest, TwentyAssociationsAtOnceHaveNoObjectRefused)
{
    // Ten objects on each association, all of one new study in four series: new series rows,
    // objects of series just indexed and their summaries meet in the database at the same time,
    // and a conflict between them is the server's to resolve.
    constexpr int associations = 20;
    constexpr int objectsEach = 10;
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    ToolBatch batch;
    for (int association = 0; association < associations; ++association) {
        const QString folder = QStringLiteral("parallel%1").arg(association);
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        // The remainder spreads the associations over series ending in .10 to .13, so each series
        // is written by five associations at once.
        const QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3.%1").arg(association % 4 + 10);
        ct->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
        for (int i = 0; i < objectsEach; ++i) {
            const QString uid = QStringLiteral("%1.%2.%3").arg(ctSopUid).arg(association + 1).arg(i + 1);
            ct->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
            writeFile(*ct, QStringLiteral("%1/%2.dcm").arg(folder).arg(i));
        }
        batch.start(QStringLiteral("storescu"),
                    QStringList{QStringLiteral("-d"), QStringLiteral("+sd")} + storeArguments({dir.filePath(folder)}));
    }
    for (const ToolResult& result : batch.waitForAll(120000)) {
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
        // Beyond the exit code, each run must show exactly ten statuses, all of them success.
        EXPECT_EQ(responseStatuses(result), QVector<quint16>(objectsEach, 0x0000)) << result.output.toStdString();
    }
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 4);
    // A series row written again after a conflict keeps its modality, which names its files.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_SERIES WHERE SERIES_MODALITY = 'CT'")).toInt(), 4);
    // 20 associations with 10 objects each make 200 rows, and the same number of files.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), associations * objectsEach);
    EXPECT_EQ(filesUnder(storageRoot()).size(), associations * objectsEach);
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

// Parameterized tests run only once they are instantiated with their values, here the two
// dialects.
INSTANTIATE_FOR_BOTH_DIALECTS(StoreHandlerTest);
