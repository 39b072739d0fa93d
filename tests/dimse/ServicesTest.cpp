/*
 * Starts the store, worklist and UPS services on free local ports and talks to them as a DICOM
 * peer would, either through the echoscu tool or through a TestScu that builds its own messages. A
 * test first writes settings and peers, then starts a service, then connects and checks the
 * status, the accepted transfer syntaxes or the log. The settings are process-wide singletons and
 * the peer cache belongs to the fixture, so a test can change either while a service runs.
 * Admission is decided by calling title and address, and each command is then checked against the
 * peer's rights. The last two tests fill ports with silent connections and measure how soon
 * another client gets its answer.
 */
#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "SilentConnectionFlood.h"
#include "TestCertificates.h"
#include "TestScu.h"

#include "db/AETitleDAO.h"
#include "db/SqlConnection.h"
#include "support/StoredPeers.h"
#include "dimse/AETitlesCache.h"
#include "dimse/StorageCommitmentReportSender.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "dimse/MWLService.h"
#include "dimse/StoreService.h"
#include "dimse/UPSService.h"
#include "notify/EventSource.h"
#include "core/KnownFolders.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "settings/CertSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <type_traits>

namespace {

// Set as the services' own title in SetUp and used as the called title by the clients, so both
// ends agree on it.
const QString servicesTestOwnTitle = QStringLiteral("PACS_TEST");
const QString servicesTestEchoscu = QStringLiteral("echoscu");
const char* implicitLittle = UID_LittleEndianImplicitTransferSyntax;
const char* explicitLittle = UID_LittleEndianExplicitTransferSyntax;
const char* studyRootFind = UID_FINDStudyRootQueryRetrieveInformationModel;
const char* studyRootMove = UID_MOVEStudyRootQueryRetrieveInformationModel;
// Used both as the proposed abstract syntax and as the SOP class inside the N-GET, which must name
// the same class.
const char* upsPush = "1.2.840.10008.5.1.4.34.6.1";

// The services on a test database of their own, with the settings and known peers each test gives.
class ServicesTest : public testing::Test {
protected:
    // The fixture's members are built before this runs, so the test database is there when the
    // settings load. The title and address are set after the load, so that they are what stands
    // when the test body begins.
    void SetUp() override
    {
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
        ASSERT_TRUE(RegionalArchiveSettings::instance()->loadSettings());
        ASSERT_TRUE(CertSettings::instance()->loadSettings());
        ASSERT_TRUE(ServicesSettings::instance()->setAeTitle(servicesTestOwnTitle));
        // The regional archive lives elsewhere unless a test says otherwise.
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setAddress(QStringLiteral("10.255.0.1")));
        // Brings the cache in line with the database before any service asks it; addPeer does the
        // same after each row it stores.
        m_peers.reload();
    }

    // Stores the row and reloads the cache, so a service already running sees the peer too.
    // `rights` is a combination of AERights bits; 0 still makes the peer known, which is enough to
    // be admitted and to echo. A failed ASSERT leaves only this helper, and the test goes on.
    void addPeer(const QString& title, int rights, const QString& address = QStringLiteral("127.0.0.1"),
                 AETitleType type = AETitleType::Dicom)
    {
        const DbResult<int> id = storePeer(
            AETitle(-1, title, address, 104, false, rights, static_cast<int>(type), QString(), QString(), QString()));
        ASSERT_TRUE(id);
        m_peers.reload();
    }

    // The constructors differ, and `if constexpr` drops the branches that do not fit `Service`, so
    // each instantiation compiles just its own call. A type that is neither the store nor the
    // worklist service needs a constructor taking the peers and `secure`. The services work on the
    // fixture's members, so tests keep them in locals, which are destroyed before the fixture.
    template <typename Service>
    std::unique_ptr<Service> makeService(bool secure)
    {
        if constexpr (std::is_same_v<Service, StoreService>) {
            // Built at the first store service, once the settings that it reads have loaded.
            if (!m_storePipeline)
                m_storePipeline = std::make_unique<StoreDicomFileOperationManager>(m_events, m_folders, m_retrieved);
            // Several store services in one test, plain and secure, share the one pipeline and the
            // same commitment objects.
            return std::make_unique<StoreService>(m_peers, StoreService::Commitment{m_commitments, m_commitmentReports},
                                                  *m_storePipeline, secure);
        } else if constexpr (std::is_same_v<Service, MWLService>)
            return std::make_unique<MWLService>(m_peers, m_events, secure);
        else
            return std::make_unique<Service>(m_peers, secure);
    }

    // Returns only once the port is taken, so a client may connect straight away. The checks are
    // EXPECT because ASSERT needs a function returning void; after a failure the service is still
    // returned and the test continues.
    template <typename Service>
    std::unique_ptr<Service> startService(bool secure = false)
    {
        const quint16 port = freeTcpPort();
        auto service = makeService<Service>(secure);
        EXPECT_TRUE(service->startListener(port));
        EXPECT_TRUE(waitUntilPortTaken(port));
        // Keyed by the object's address, which stays the same when the unique_ptr is moved to the
        // caller or into a Port entry.
        m_ports[service.get()] = port;
        return service;
    }

    // Works only for a service that came from startService; `at` throws for one that has no port
    // recorded.
    quint16 portOf(const IService& service) const { return m_ports.at(&service); }

    // Over TLS with the client's key and certificate when `tls` is given.
    ToolResult echo(const IService& service, const QString& callingTitle, const TestCertificates* tls = nullptr) const
    {
        QStringList arguments;
        // `+tls` takes the key first and the certificate second. `-pw` gives an empty key
        // password, so the tool does not stop to prompt for one, and `+cf` adds the server's
        // certificate to those the client accepts. Without `tls` the list stays empty and the echo
        // is plain.
        if (tls != nullptr)
            arguments << QStringLiteral("+tls") << tls->clientKey() << tls->clientCertificate() << QStringLiteral("-pw")
                      << QStringLiteral("+cf") << tls->serverCertificate();
        return runTool(servicesTestEchoscu,
                       arguments + echoArguments(callingTitle, servicesTestOwnTitle, portOf(service)));
    }

    // The TLS ports take the server's pair from `folder` and trust the client's certificate.
    static void installCertificates(const TestCertificates& certificates, const QTemporaryDir& folder)
    {
        // Call this through ASSERT_NO_FATAL_FAILURE, because an ASSERT in here does not end the
        // calling test. The folder has to be fresh, since QFile::copy refuses to overwrite, and it
        // has to outlive the services that use it.
        ASSERT_TRUE(CertSettings::instance()->setCertsPath(folder.path()));
        ASSERT_TRUE(QFile::copy(certificates.serverKey(), folder.filePath(QStringLiteral("server_private.key"))));
        ASSERT_TRUE(
            QFile::copy(certificates.serverCertificate(), folder.filePath(QStringLiteral("server_public.crt"))));
        // QFile::copy does not create directories, so the folder must exist before the client's
        // certificate goes in.
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("trusted")));
        ASSERT_TRUE(
            QFile::copy(certificates.clientCertificate(), folder.filePath(QStringLiteral("trusted/client.crt"))));
    }

    // Declared first, so it is built before the members below and destroyed after them.
    TestDatabase m_db{SqlDialect::Postgres};
    LogCapture m_log;
    AETitlesCache m_peers;
    StorageCommitmentTransactions m_commitments;
    StorageCommitmentReportSender m_commitmentReports;
    EventSource m_events;
    KnownFolders m_folders;
    RegionalArchiveRetrievedObjects m_retrieved;
    // Null until the first store service is made. It is declared after the events, folders and
    // retrieved objects that it is built from, so it is destroyed before them.
    std::unique_ptr<StoreDicomFileOperationManager> m_storePipeline;
    std::map<const IService*, quint16> m_ports;
};

// The message is zeroed first, so fields not set here, the message ID among them, start at 0. The
// data set type says that an identifier follows, so the caller must pass one along.
T_DIMSE_Message findRequest()
{
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_C_FIND_RQ;
    OFStandard::strlcpy(request.msg.CFindRQ.AffectedSOPClassUID, studyRootFind, DIC_UI_LEN + 1);
    request.msg.CFindRQ.DataSetType = DIMSE_DATASET_PRESENT;
    return request;
}

// The tests store no peer titled ANYWHERE: the request serves to be refused on rights, before a
// destination would matter.
T_DIMSE_Message moveRequest()
{
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_C_MOVE_RQ;
    OFStandard::strlcpy(request.msg.CMoveRQ.AffectedSOPClassUID, studyRootMove, DIC_UI_LEN + 1);
    OFStandard::strlcpy(request.msg.CMoveRQ.MoveDestination, "ANYWHERE", DIC_AE_LEN + 1);
    request.msg.CMoveRQ.DataSetType = DIMSE_DATASET_PRESENT;
    return request;
}

// An N-GET names its target in the Requested fields, not the Affected ones, and is sent here
// without a data set. No test stores a workitem with this UID, so a caller who passes the rights
// check gets an error status from the handler.
T_DIMSE_Message upsGetRequest()
{
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_N_GET_RQ;
    OFStandard::strlcpy(request.msg.NGetRQ.RequestedSOPClassUID, upsPush, DIC_UI_LEN + 1);
    OFStandard::strlcpy(request.msg.NGetRQ.RequestedSOPInstanceUID, "1.2.826.0.1.3680043.2.1125.7", DIC_UI_LEN + 1);
    request.msg.NGetRQ.DataSetType = DIMSE_DATASET_NULL;
    return request;
}

// Fits both the C-FIND and the C-MOVE, which are asked at study level, so one identifier can be
// reused within a test.
DcmDataset studyIdentifier()
{
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.1");
    return identifier;
}

// Takes the request by value, so changes made while sending do not reach the caller's copy. A
// failed exchange is recorded but does not stop the test, and the status returned is then that of
// a zeroed response. Where no answer is expected, or the whole response is needed, tests call
// `scu.request` directly.
Uint16 send(TestScu& scu, const char* abstractSyntax, T_DIMSE_Message request, DcmDataset* dataset)
{
    T_DIMSE_Message response{};
    const OFCondition condition = scu.request(abstractSyntax, request, dataset, response);
    EXPECT_TRUE(condition.good()) << condition.text();
    return responseStatus(response);
}

}  // namespace

TEST_F(ServicesTest, KnownPeerEchoesOnEveryService)
{
    // No rights at all: being known by title and address admits the association, and an echo needs
    // nothing more.
    addPeer(QStringLiteral("MODALITY"), 0);
    const auto store = startService<StoreService>();
    const auto worklist = startService<MWLService>();
    const auto ups = startService<UPSService>();
    // The casts give the list one element type; the three pointers have different types and no
    // common one would be deduced.
    for (const IService* service : {static_cast<IService*>(store.get()), static_cast<IService*>(worklist.get()),
                                    static_cast<IService*>(ups.get())}) {
        const ToolResult result = echo(*service, QStringLiteral("MODALITY"));
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    }
    // The log is waited for, not read at once, because a line may be written after the client has
    // its answer. The quoted name tells which service handled the connection.
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"Store Service\"  DicomConnection #")));
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"MWL Service\"  DicomConnection #")));
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"UPS Service\"  DicomConnection #")));
}

TEST_F(ServicesTest, UnknownCallingTitleIsRejectedUntilUnknownPeersAreAccepted)
{
    // Known by title, but at another address.
    addPeer(QStringLiteral("ELSEWHERE"), 15, QStringLiteral("10.255.0.2"));
    const auto store = startService<StoreService>();
    for (const char* title : {"STRANGER", "ELSEWHERE"}) {
        const ToolResult rejected = echo(*store, QLatin1String(title));
        EXPECT_NE(rejected.exitCode, 0);
        EXPECT_TRUE(rejected.output.contains(QStringLiteral("Calling AE Title Not Recognized")))
            << rejected.output.toStdString();
        EXPECT_TRUE(m_log.waitFor(QStringLiteral("[INFO] DICOMCore Module:  Store Service cannot find calling \"%1\". "
                                                 "Association will be rejected")
                                      .arg(QLatin1String(title))));
    }

    // Changed while the service runs: the next association from the same stranger is admitted
    // without a restart, so the setting is not fixed at start.
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(true));
    const ToolResult admitted = echo(*store, QStringLiteral("STRANGER"));
    EXPECT_EQ(admitted.exitCode, 0) << admitted.output.toStdString();
}

TEST_F(ServicesTest, RefusedCommandIsAnsweredAndTheAssociationGoesOn)
{
    addPeer(QStringLiteral("FINDER"), AERights::Find);
    const auto store = startService<StoreService>();
    TestScu scu;
    // All three classes are proposed on one association, since admission to a context is separate
    // from the right to use it: the move context is there, yet the move is refused.
    ASSERT_TRUE(scu.connect(portOf(*store), QStringLiteral("FINDER"), servicesTestOwnTitle,
                            {{UID_VerificationSOPClass, {implicitLittle}},
                             {studyRootFind, {implicitLittle}},
                             {studyRootMove, {implicitLittle}}})
                    .good());
    DcmDataset identifier = studyIdentifier();
    // 0x0124 is the status these tests expect for a command that the peer has no right to. FINDER
    // holds only the find right.
    EXPECT_EQ(send(scu, studyRootMove, moveRequest(), &identifier), 0x0124);
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("[WARN] DICOMCore Module: [")));
    EXPECT_TRUE(m_log.waitFor(QStringLiteral(" Store Service command C-Move request is not allowed for FINDER")));
    // The find right lets C-FIND through to the router.
    EXPECT_NE(send(scu, studyRootFind, findRequest(), &identifier), 0x0124);
    // An echo on the same association shows that the refusal neither ended it nor left unread
    // bytes behind.
    expectEchoAnswered(scu);
    EXPECT_TRUE(scu.release().good());
}

TEST_F(ServicesTest, PeerWithoutTheFindRightIsRefusedACFind)
{
    addPeer(QStringLiteral("STORER"), AERights::Store);
    const auto store = startService<StoreService>();
    TestScu scu;
    ASSERT_TRUE(scu.connect(portOf(*store), QStringLiteral("STORER"), servicesTestOwnTitle,
                            {{UID_VerificationSOPClass, {implicitLittle}}, {studyRootFind, {implicitLittle}}})
                    .good());
    DcmDataset identifier = studyIdentifier();
    EXPECT_EQ(send(scu, studyRootFind, findRequest(), &identifier), 0x0124);
    // Asked again to show that the first refusal leaves the association usable and changes nothing
    // about the peer's rights.
    EXPECT_EQ(send(scu, studyRootFind, findRequest(), &identifier), 0x0124);
    expectEchoAnswered(scu);
}

TEST_F(ServicesTest, NServiceRequestsOfKnownPeersAreRefusedWithAResponseOfTheirType)
{
    // Reading a workitem needs the find or the worklist right, which this peer lacks.
    addPeer(QStringLiteral("PERFORMER"), AERights::Get | AERights::Store);
    const auto ups = startService<UPSService>();
    TestScu scu;
    ASSERT_TRUE(
        scu.connect(portOf(*ups), QStringLiteral("PERFORMER"), servicesTestOwnTitle, {{upsPush, {implicitLittle}}})
            .good());
    // Kept in a variable, because the response must carry this request's message ID.
    T_DIMSE_Message get = upsGetRequest();
    T_DIMSE_Message response{};
    ASSERT_TRUE(scu.request(upsPush, get, nullptr, response).good());
    // A refusal has to use the response type that belongs to the request: a client waiting for an
    // N-GET response could not match any other. It carries the status alone, with no data set
    // behind it.
    EXPECT_EQ(response.CommandField, DIMSE_N_GET_RSP);
    EXPECT_EQ(response.msg.NGetRSP.DimseStatus, 0x0124);
    EXPECT_EQ(response.msg.NGetRSP.MessageIDBeingRespondedTo, get.msg.NGetRQ.MessageID);
    EXPECT_EQ(response.msg.NGetRSP.DataSetType, DIMSE_DATASET_NULL);
}

TEST_F(ServicesTest, RefusedCancelEndsTheAssociation)
{
    addPeer(QStringLiteral("FINDER"), AERights::Find);
    const auto store = startService<StoreService>();
    TestScu scu;
    ASSERT_TRUE(
        scu.connect(portOf(*store), QStringLiteral("FINDER"), servicesTestOwnTitle, {{studyRootFind, {implicitLittle}}})
            .good());
    // A C-CANCEL has no response in DICOM, so a refusal cannot be sent back as a status; the
    // service aborts the association instead. No find is running here: the right is checked
    // whether or not message 1 exists.
    T_DIMSE_Message cancel{};
    cancel.CommandField = DIMSE_C_CANCEL_RQ;
    cancel.msg.CCancelRQ.MessageIDBeingRespondedTo = 1;
    cancel.msg.CCancelRQ.DataSetType = DIMSE_DATASET_NULL;
    const T_ASC_PresentationContextID id = ASC_findAcceptedPresentationContextID(scu.association(), studyRootFind);
    // Sent with the DCMTK call directly, since `scu.request` is for commands that get a response.
    ASSERT_TRUE(
        DIMSE_sendMessageUsingMemoryData(scu.association(), id, &cancel, nullptr, nullptr, nullptr, nullptr).good());
    EXPECT_EQ(scu.waitForServerEnd(10), DUL_PEERABORTEDASSOCIATION);
    EXPECT_TRUE(m_log.waitFor(QStringLiteral(" Store Service command C-Cansel request is not allowed for FINDER")));
}

TEST_F(ServicesTest, UpstreamArchiveMayUseEveryCommandWithoutBeingInTheTable)
{
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setAeTitle(QStringLiteral("UPSTREAM")));
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setAddress(QStringLiteral("127.0.0.1")));
    const auto ups = startService<UPSService>();
    TestScu scu;
    ASSERT_TRUE(
        scu.connect(portOf(*ups), QStringLiteral("UPSTREAM"), servicesTestOwnTitle, {{upsPush, {implicitLittle}}})
            .good());
    // Past the rights check: the N-GET handler answers that no workitem has the UID.
    EXPECT_EQ(send(scu, upsPush, upsGetRequest(), nullptr), 0xC307);
}

TEST_F(ServicesTest, UpstreamArchivesOwnQueryIsNotSentBackToIt)
{
    RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
    // With the archive enabled, a query is also meant for it. Here the caller is the archive
    // itself, so passing the query on would send it round in a loop.
    ASSERT_TRUE(regional->setEnabled(true));
    ASSERT_TRUE(regional->setAeTitle(QStringLiteral("UPSTREAM")));
    ASSERT_TRUE(regional->setAddress(QStringLiteral("127.0.0.1")));
    const auto store = startService<StoreService>();
    TestScu scu;
    ASSERT_TRUE(scu.connect(portOf(*store), QStringLiteral("UPSTREAM"), servicesTestOwnTitle,
                            {{studyRootFind, {implicitLittle}}})
                    .good());
    DcmDataset identifier = studyIdentifier();
    // Sent without the `send` helper, which would count the expected abort as a failure.
    T_DIMSE_Message find = findRequest();
    T_DIMSE_Message response{};
    // No answer comes: the association ends instead.
    EXPECT_EQ(scu.request(studyRootFind, find, &identifier, response), DUL_PEERABORTEDASSOCIATION);
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("[ERROR] StoreService Module: [")));
    EXPECT_TRUE(m_log.waitFor(QStringLiteral(
        "HandlerCFind: calling AE Title and regional AE Title is the same. Abort command to avoid loop")));
}

// The peer is looked up once per association: a change of its rights applies from its next one.
TEST_F(ServicesTest, RightsChangedDuringAnAssociationApplyFromTheNextOne)
{
    addPeer(QStringLiteral("FINDER"), AERights::Find);
    const auto store = startService<StoreService>();
    const auto connect = [&](TestScu& scu) {
        return scu.connect(portOf(*store), QStringLiteral("FINDER"), servicesTestOwnTitle,
                           {{studyRootFind, {implicitLittle}}});
    };
    TestScu first;
    ASSERT_TRUE(connect(first).good());

    // A copy of the cached entry: changing it alters neither the cache nor the database until the
    // update and the reload below.
    AETitle storer = *m_peers.findByTitle(QStringLiteral("FINDER"));
    storer.rights = AERights::Store;
    // The lambda closes the connection before the cache is reloaded, and its result is what
    // ASSERT_TRUE checks.
    ASSERT_TRUE([&storer] {
        SqlConnection connection;
        return AETitleDAO::update(connection, storer);
    }());
    m_peers.reload();

    DcmDataset identifier = studyIdentifier();
    // The cache already says Store, but this association was opened under Find and its query still
    // passes. The one opened afterwards is refused the same query.
    EXPECT_NE(send(first, studyRootFind, findRequest(), &identifier), 0x0124);
    TestScu next;
    ASSERT_TRUE(connect(next).good());
    EXPECT_EQ(send(next, studyRootFind, findRequest(), &identifier), 0x0124);
}

TEST_F(ServicesTest, ImportToolFromThisMachineMayStoreAndEchoOnly)
{
    // No peer is stored: the title `dcm_import`, coming from this machine, is enough to be
    // admitted.
    const auto store = startService<StoreService>();
    TestScu scu;
    ASSERT_TRUE(scu.connect(portOf(*store), QStringLiteral("dcm_import"), servicesTestOwnTitle,
                            {{UID_VerificationSOPClass, {implicitLittle}}, {studyRootFind, {implicitLittle}}})
                    .good());
    expectEchoAnswered(scu);
    DcmDataset identifier = studyIdentifier();
    EXPECT_EQ(send(scu, studyRootFind, findRequest(), &identifier), 0x0124);
}

TEST_F(ServicesTest, WorklistServiceAdmitsStorageButHasNoStoreHandler)
{
    addPeer(QStringLiteral("MODALITY"), AERights::Store);
    const auto worklist = startService<MWLService>();
    TestScu scu;
    ASSERT_TRUE(scu.connect(portOf(*worklist), QStringLiteral("MODALITY"), servicesTestOwnTitle,
                            {{UID_CTImageStorage, {explicitLittle}},
                             {UID_FINDModalityWorklistInformationModel, {explicitLittle, implicitLittle}},
                             {UID_VerificationSOPClass, {implicitLittle}}})
                    .good());
    // The client offers explicit before implicit for the worklist class and gets implicit, so the
    // service's own preference decides, not the order of the proposal. CT storage was offered in
    // explicit only.
    EXPECT_EQ(scu.acceptedTransferSyntax(UID_CTImageStorage), explicitLittle);
    EXPECT_EQ(scu.acceptedTransferSyntax(UID_FINDModalityWorklistInformationModel), implicitLittle);

    DcmDataset image;
    image.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    image.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9");
    // 64 × 64 = 4096 values of 16 bits, 8192 bytes of pixel data. They have to be read even though
    // nobody handles them, or they would be taken for the next command.
    const std::vector<Uint16> pixels(64 * 64, 7);
    image.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    T_DIMSE_Message store{};
    store.CommandField = DIMSE_C_STORE_RQ;
    // The command repeats the class and instance UIDs of the data set, as a C-STORE must.
    OFStandard::strlcpy(store.msg.CStoreRQ.AffectedSOPClassUID, UID_CTImageStorage, DIC_UI_LEN + 1);
    OFStandard::strlcpy(store.msg.CStoreRQ.AffectedSOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9", DIC_UI_LEN + 1);
    store.msg.CStoreRQ.DataSetType = DIMSE_DATASET_PRESENT;
    // Not 0x0124: the peer has the store right, so the command passes that check and fails for
    // want of a handler.
    EXPECT_EQ(send(scu, UID_CTImageStorage, store, &image), 0x0211);
    // The data set was read off the wire: the next command is understood.
    expectEchoAnswered(scu);
}

TEST_F(ServicesTest, StoreServiceTakesTheEarliestTransferSyntaxOfItsTable)
{
    addPeer(QStringLiteral("MODALITY"), 15);
    const auto store = startService<StoreService>();
    TestScu scu;
    const char* patientRootMove = UID_MOVEPatientRootQueryRetrieveInformationModel;
    ASSERT_TRUE(scu.connect(portOf(*store), QStringLiteral("MODALITY"), servicesTestOwnTitle,
                            {{UID_MRImageStorage,
                              {UID_JPEGProcess14SV1TransferSyntax, explicitLittle,
                               UID_DeflatedExplicitVRLittleEndianTransferSyntax}},
                             {patientRootMove, {implicitLittle}},
                             {studyRootMove, {UID_BigEndianExplicitTransferSyntax, explicitLittle}}})
                    .good());
    // JPEG was offered first and deflated last, yet explicit little endian in the middle is taken,
    // as it comes earliest in the service's table. The empty string for the patient root move
    // means that its context was not accepted. For the study root move explicit wins over big
    // endian, which was offered before it.
    EXPECT_EQ(scu.acceptedTransferSyntax(UID_MRImageStorage), explicitLittle);
    EXPECT_EQ(scu.acceptedTransferSyntax(patientRootMove), "");
    EXPECT_EQ(scu.acceptedTransferSyntax(studyRootMove), explicitLittle);
}

TEST_F(ServicesTest, TlsStoreServiceAnswersWithTheSameTitle)
{
    const TestCertificates certificates;
    // Declared before the service, so the folder is deleted only after the service has gone.
    QTemporaryDir certsFolder;
    ASSERT_NO_FATAL_FAILURE(installCertificates(certificates, certsFolder));
    addPeer(QStringLiteral("MODALITY"), 0);

    const auto secure = startService<StoreService>(true);
    // The echo calls the same title as on a plain port; only the service's name in the log is
    // different.
    const ToolResult result = echo(*secure, QStringLiteral("MODALITY"), &certificates);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"Secure Store Service\" : security mode is enabled")));
}

// Silent associations from several addresses that fill a port to "dicom/max_associations" keep a
// newcomer out no longer than they last: it is refused at once (transient, local limit exceeded)
// rather than left unanswered, and admitted once one of them ends; on every port, plain or TLS.
TEST_F(ServicesTest, NewcomerAtAPortsTotalCapIsRefusedAtOnceUntilAConnectionEnds)
{
    const TestCertificates certificates;
    QTemporaryDir certsFolder;
    ASSERT_NO_FATAL_FAILURE(installCertificates(certificates, certsFolder));
    ServicesSettings& settings = *ServicesSettings::instance();
    // MODALITY has no row in this test, so without this it would be rejected for its title and the
    // cap would not be seen.
    ASSERT_TRUE(settings.setAcceptUnknown(true));
    // Two addresses with two associations each make exactly four. The echo comes from a third
    // address that holds none, so only the port's total can refuse it, not the share per address.
    ASSERT_TRUE(settings.setMaxAssociations(4));
    ASSERT_TRUE(settings.setMaxAssociationsPerAddress(2));

    // Holds the service as well as its name, so the ports stay open until the test ends. `tls` is
    // null for a plain port.
    struct Port {
        const char* serviceName;
        std::unique_ptr<IService> service;
        const TestCertificates* tls;
    };
    const Port ports[] = {
        {"Store Service", startService<StoreService>(), nullptr},
        {"MWL Service", startService<MWLService>(), nullptr},
        {"UPS Service", startService<UPSService>(), nullptr},
        {"Secure Store Service", startService<StoreService>(true), &certificates},
    };
    const auto admitted
        = [this](const Port& port) { return echo(*port.service, QStringLiteral("MODALITY"), port.tls).exitCode == 0; };
    for (const Port& port : ports) {
        // One set for each port, closed at the end of its round; the four held connections count
        // against that port only.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (const QString& from : {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}) {
            for (int association = 0; association < 2; ++association) {
                held.push_back(openSilentAssociation(from, portOf(*port.service), port.tls));
                ASSERT_TRUE(held.back()) << port.serviceName << " from " << from.toStdString();
            }
        }

        QElapsedTimer timer;
        // The measured time includes starting the tool and, on the secure port, the TLS handshake.
        timer.start();
        const ToolResult refused = echo(*port.service, QStringLiteral("MODALITY"), port.tls);
        const qint64 elapsed = timer.elapsed();
        EXPECT_LT(elapsed, promptAnswerMs) << port.serviceName;
        std::cout << port.serviceName << ": refused in " << elapsed << " ms" << std::endl;
        EXPECT_NE(refused.exitCode, 0) << port.serviceName;
        EXPECT_TRUE(refused.output.contains(QStringLiteral("Rejected Transient"))) << refused.output.toStdString();
        EXPECT_TRUE(refused.output.contains(QStringLiteral("Local Limit Exceeded"))) << refused.output.toStdString();
        EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"%1\" : association from  127.0.0.1  rejected: the port already "
                                                 "holds  4  connections")
                                      .arg(QLatin1String(port.serviceName))));

        // Drops one connection, which leaves three of four and so room for one more.
        held.front()->abort();
        // The server may need a moment to notice the lost connection, so the echo is repeated
        // every 100 ms for up to five seconds. The first try comes before the loop, so at least
        // one is made.
        const QDeadlineTimer deadline(5000);
        bool again = admitted(port);
        while (!again && !deadline.hasExpired()) {
            QThread::msleep(100);
            again = admitted(port);
        }
        EXPECT_TRUE(again) << port.serviceName;
    }
}

// Six or sixteen addresses that each keep their share (50) of connections waiting without a word,
// as many as the port serves associations or more, and come back as they are closed, keep a peer at
// another address from its answer no longer than a moment, on every kind of port.
TEST_F(ServicesTest, SilentAddressesFillingAPortKeepNoOtherPeerOut)
{
    // The floods and the services run in one process, so both ends of each connection take a file
    // descriptor here. At a share of 50, sixteen addresses keep 800 connections waiting, before
    // the client ends are counted.
    ASSERT_TRUE(SilentConnectionFlood::allowOpenFiles(4096));
    const TestCertificates certificates;
    QTemporaryDir certsFolder;
    ASSERT_NO_FATAL_FAILURE(installCertificates(certificates, certsFolder));
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(true));

    struct Port {
        const char* serviceName;
        std::unique_ptr<IService> service;
        const TestCertificates* tls;
        int silentAddresses;
    };
    // The store service appears twice, each with its own port: six addresses make 300 waiting
    // connections, sixteen make 800.
    const Port ports[] = {
        {"Store Service", startService<StoreService>(), nullptr, 6},
        {"Store Service", startService<StoreService>(), nullptr, 16},
        {"UPS Service", startService<UPSService>(), nullptr, 16},
        {"Secure Store Service", startService<StoreService>(true), &certificates, 16},
    };
    for (const Port& port : ports) {
        std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
        for (int address = 0; address < port.silentAddresses; ++address)
            floods.push_back(std::make_unique<SilentConnectionFlood>(
                portOf(*port.service), QStringLiteral("127.0.0.%1").arg(2 + address), 100));
        // A connection of each address closed by the server: the address has its share waiting, or
        // the port's waiting room is full.
        const QDeadlineTimer deadline(20000);
        // The echo is timed only when each flood has been turned away at least once, or after 20
        // seconds. Started earlier, it could be answered before the port is under pressure. The
        // floods go on until the end of the round.
        while (!deadline.hasExpired() && !std::all_of(floods.begin(), floods.end(), [](const auto& flood) {
            return flood->closedByServer() > 0;
        }))
            QThread::msleep(20);

        QElapsedTimer timer;
        timer.start();
        const ToolResult result = echo(*port.service, QStringLiteral("MODALITY"), port.tls);
        const qint64 elapsed = timer.elapsed();
        // Success and speed are checked apart, so a failure tells a peer that was kept out from
        // one that was merely answered late.
        EXPECT_EQ(result.exitCode, 0) << port.serviceName << ", " << port.silentAddresses
                                      << " silent addresses: " << result.output.toStdString();
        EXPECT_LT(elapsed, promptAnswerMs) << port.serviceName << ", " << port.silentAddresses << " silent addresses";
        std::cout << port.serviceName << ", " << port.silentAddresses << " silent addresses: answered in " << elapsed
                  << " ms" << std::endl;
    }
}
