#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "SilentConnectionFlood.h"
#include "StoreServiceSetup.h"
#include "TestCertificates.h"
#include "TestScu.h"
#include "UpperLayerBytes.h"

#include "core/AdmissionRoom.h"

#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "dimse/IncomingAssociation.h"
#include "dimse/LogMiddleware.h"
#include "dimse/NotProcessedMiddleware.h"
#include "dimse/Router.h"
#include "dimse/Server.h"
#include "dimse/handlers/EchoHandler.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* abstractSyntaxes[] = {UID_VerificationSOPClass, UID_FINDStudyRootQueryRetrieveInformationModel};
const char* transferSyntaxes[] = {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                                  UID_BigEndianExplicitTransferSyntax};

const QString serverTestOwnTitle = QStringLiteral("PACS_TEST");
const QString serverTestEchoscu = QStringLiteral("echoscu");

// The start of an A-ASSOCIATE-RQ whose header announces 200 bytes: the protocol version and the
// first bytes of the called AE title, then nothing more.
const QByteArray halfAnAssociationRequest
    = QByteArray("\x01\x00\x00\x00\x00\xc8\x00\x01\x00\x00", 10) + QByteArray("PACS_TEST");

// Connections from other peer addresses that never complete an association request: silent
// ones, more than the backlog DCMTK listens with (50), and one that stops halfway through its
// request (from an address of its own: the silent ones' address has its share waiting, so a
// further one of theirs is closed at accept).
std::vector<std::unique_ptr<QTcpSocket>> openStalledConnections(quint16 port)
{
    const QHostAddress stalledPeer(QStringLiteral("127.0.0.2"));
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    for (int silent = 0; silent < 60; ++silent)
        connections.push_back(connectTo(port, stalledPeer));
    connections.push_back(connectTo(port, QHostAddress(QStringLiteral("127.0.0.3"))));
    connections.back()->write(halfAnAssociationRequest);
    EXPECT_TRUE(connections.back()->waitForBytesWritten(5000));
    return connections;
}

const QString notEstablished = QStringLiteral("cannot establish the association: ");

// Closes with a reset rather than a FIN, as a peer that crashes or gives up does.
void resetConnection(QTcpSocket& socket)
{
    const linger now{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    socket.abort();
}

// How many connections to the port the system has established, and how many of them wait in the
// listening socket's queue for the server to accept them.
std::pair<int, int> establishedAndQueued(quint16 port)
{
    const auto lines = [port](const QString& state) {
        return runTool(
                   QStringLiteral("ss"),
                   {QStringLiteral("-Htn"), QStringLiteral("state"), state, QStringLiteral("sport = :%1").arg(port)})
            .output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const QStringList listening = lines(QStringLiteral("listening"));
    // A listening socket's receive queue is its backlog of established connections.
    const int queued = listening.isEmpty() ? 0 : listening.front().simplified().section(QLatin1Char(' '), 0, 0).toInt();
    return {int(lines(QStringLiteral("established")).size()), queued};
}

// Connections (from four addresses, within each one's share) that sent half an association request,
// once the server has accepted every one of them (its poller watches each for the rest): none ends
// unnoticed when it resets. The port has no other connections.
std::vector<std::unique_ptr<QTcpSocket>> halfRequestsAccepted(quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int each = 0; each < count; ++each) {
        peers.push_back(connectTo(port, QHostAddress(QStringLiteral("127.0.4.%1").arg(1 + each % 4))));
        peers.back()->write(halfAnAssociationRequest);
        if (!peers.back()->waitForBytesWritten(5000))
            return {};
    }
    const QDeadlineTimer deadline(20000);
    for (auto [established, queued] = establishedAndQueued(port); established < count || queued > 0;
         std::tie(established, queued) = establishedAndQueued(port)) {
        if (deadline.hasExpired())
            return {};
        QThread::msleep(50);
    }
    return peers;
}

// The lines that match and the events they stand for: one a line, or the count the line gives.
struct Counted {
    int lines = 0;
    int events = 0;
};

Counted counted(const LogCapture& log, const QRegularExpression& matching)
{
    static const QRegularExpression held(QStringLiteral("; (\\d+) such since the last line$"));
    Counted counted;
    for (const QString& line : log.lines()) {
        if (!matching.match(line).hasMatch())
            continue;
        const QRegularExpressionMatch match = held.match(line);
        ++counted.lines;
        counted.events += match.hasMatch() ? match.captured(1).toInt() : 1;
    }
    return counted;
}

// The failures to establish an association the log counts.
int failuresCounted(const LogCapture& log)
{
    return counted(log, QRegularExpression(QRegularExpression::escape(notEstablished))).events;
}

// A listener with the echo handler alone; every calling title is admitted.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = freeTcpPort();
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
        ASSERT_TRUE(RegionalArchiveSettings::instance()->loadSettings());
        ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(true));
        m_peers.reload();
    }

    std::unique_ptr<Dicom::Server> makeServer(const QString& name = QStringLiteral("Test Service"))
    {
        auto server = std::make_unique<Dicom::Server>(name, m_peers);
        server->setAeTitle(serverTestOwnTitle);
        server->setSyntaxes(abstractSyntaxes, 2, transferSyntaxes, 3);
        server->addMiddleware(std::make_unique<Dicom::LogMiddleware>(name));
        auto router = std::make_unique<Dicom::Router>(name);
        router->addHandler(DIMSE_C_ECHO_RQ, EchoHandler());
        server->addMiddleware(std::move(router));
        server->addMiddleware(std::make_unique<Dicom::NotProcessedMiddleware>(name));
        return server;
    }

    std::unique_ptr<Dicom::Server> startServer()
    {
        auto server = makeServer();
        server->start(m_port);
        EXPECT_TRUE(waitUntilPortTaken(m_port));
        return server;
    }

    std::unique_ptr<Dicom::Server> startTlsServer(const TestCertificates& certificates, const QString& privateKey)
    {
        auto server = makeServer(QStringLiteral("Secure Test Service"));
        server->setSecurity(privateKey, certificates.serverCertificate(), {certificates.clientCertificate()});
        server->start(m_port);
        return server;
    }

    struct PlainAndTlsServers {
        std::unique_ptr<Dicom::Server> plain;
        quint16 plainPort;
        std::unique_ptr<Dicom::Server> tls;
    };
    // A plain server on a port of its own, then a TLS server on m_port (a new one).
    PlainAndTlsServers startPlainAndTlsServers(const TestCertificates& certificates)
    {
        PlainAndTlsServers servers{startServer(), m_port, nullptr};
        m_port = freeTcpPort();
        servers.tls = startTlsServer(certificates, certificates.serverKey());
        EXPECT_TRUE(waitUntilPortTaken(m_port));
        return servers;
    }

    QStringList tlsEchoArguments(const TestCertificates& certificates, const QString& profile,
                                 const QString& calledTitle = serverTestOwnTitle) const
    {
        return QStringList{QStringLiteral("+tls"),
                           certificates.clientKey(),
                           certificates.clientCertificate(),
                           QStringLiteral("-pw"),
                           QStringLiteral("+cf"),
                           certificates.serverCertificate(),
                           profile}
        + echoArguments(QStringLiteral("MODALITY"), calledTitle, m_port);
    }

    TestDatabase m_db{SqlDialect::Postgres};
    LogCapture m_log;
    AETitlesCache m_peers;
    quint16 m_port = 0;
};

TEST_F(ServerTest, AnswersEcho)
{
    const auto server = startServer();
    const ToolResult result
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

TEST_F(ServerTest, RejectsAnotherCalledTitle)
{
    const auto server = startServer();
    const ToolResult result
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), QStringLiteral("OTHER_PACS"), m_port));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.output.contains(QStringLiteral("Called AE Title Not Recognized")))
        << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("Rejected Permanent"))) << result.output.toStdString();
    EXPECT_TRUE(m_log.waitFor(
        QStringLiteral("Incoming DICOM Association rejected: Called AE Title mismatch. Received: ' OTHER_PACS '")));
}

// Rejected peers that read their A-ASSOCIATE-RJ and never close hold no place among the port's
// associations, no share of their address and no task: each is rejected for what it asked, while
// a peer of a rejected address and one of another are served beside them, and each rejected
// connection is closed once its peer has had its time to close.
TEST_F(ServerTest, RejectedPeersThatNeverCloseHoldNoPlaceShareOrTask)
{
    auto server = makeServer();
    server->setMaxAssociations(4);
    server->setMaxAssociationsPerAddress(2);
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    // Reject, permanent, by the service user: called AE title not recognised.
    const QByteArray calledTitleRejection = QByteArray::fromHex("03000000000400010107");
    std::vector<std::unique_ptr<QTcpSocket>> rejected;
    for (int peer = 0; peer < 12; ++peer) {
        rejected.push_back(connectTo(m_port, QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + peer / 2))));
        rejected.back()->write(rawAssociationRequest(16384, "NOT_OURS"));
        QByteArray answer;
        while (answer.size() < calledTitleRejection.size() && rejected.back()->waitForReadyRead(10000))
            answer += rejected.back()->readAll();
        EXPECT_EQ(answer.toHex().toStdString(), calledTitleRejection.toHex().toStdString()) << peer;
    }
    const ToolResult echo
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    EXPECT_EQ(echo.exitCode, 0) << echo.output.toStdString();
    EXPECT_NE(openSilentAssociation(QStringLiteral("127.0.0.2"), m_port), nullptr);

    for (const auto& peer : rejected)
        EXPECT_TRUE(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(20000));
}

// Peers of ended associations that send more after the server's last PDU, as a peer that missed
// the end does: the poller reads and drops those bytes, so that the connection ends with a FIN and
// not a reset (which may cost a peer the answer it has yet to read), whether the peer then closes
// its side or waits for the server to close after its grace time. More bytes than one read takes.
TEST_F(ServerTest, BytesSentAfterTheLastPduAreDroppedAndTheConnectionEndsWithAFin)
{
    const auto server = startServer();
    struct Case {
        const char* name;
        // Else rejected (its called AE title not ours).
        bool released;
        bool peerClosesItsSide;
    };
    const Case cases[] = {
        {"rejected, the peer then waits", false, false},
        {"rejected, the peer then closes its side", false, true},
        {"released, the peer then waits", true, false},
        {"released, the peer then closes its side", true, true},
    };
    const QByteArray more(20000, 'x');
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (const Case& run : cases) {
        peers.push_back(connectTo(m_port));
        QTcpSocket& peer = *peers.back();
        peer.write(rawAssociationRequest(16384, run.released ? "PACS_TEST" : "NOT_OURS"));
        ASSERT_EQ(readPdu(peer, int(promptAnswerMs)).left(1), QByteArray(1, run.released ? '\x02' : '\x03'))
            << run.name;
        if (run.released) {
            peer.write(rawReleaseRequest());
            ASSERT_EQ(readPdu(peer, int(promptAnswerMs)).left(1), QByteArray(1, '\x06')) << run.name;
        }
        peer.write(more);
        while (peer.bytesToWrite() > 0 && peer.waitForBytesWritten(5000)) { }
        ASSERT_EQ(peer.bytesToWrite(), 0) << run.name;
        if (run.peerClosesItsSide)
            ::shutdown(int(peer.socketDescriptor()), SHUT_WR);
    }
    const int closeWithinMs = Dicom::IncomingAssociation::closeGraceSeconds * 1000 + int(promptAnswerMs);
    for (std::size_t each = 0; each < peers.size(); ++each) {
        const int end = connectionEnd(*peers[each], closeWithinMs);
        EXPECT_EQ(end, 0) << cases[each].name << ": " << std::strerror(end);
    }
}

TEST_F(ServerTest, FiftyPeersEchoAtOnce)
{
    const auto server = startServer();
    ToolBatch batch;
    for (int peer = 0; peer < 50; ++peer)
        batch.start(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    const std::vector<ToolResult> results = batch.waitForAll();
    for (const ToolResult& result : results)
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

TEST_F(ServerTest, UnhandledCommandGetsFailureAndAssociationGoesOn)
{
    const auto server = startServer();
    TestScu scu;
    ASSERT_TRUE(
        scu.connect(m_port, QStringLiteral("MODALITY"), serverTestOwnTitle,
                    {{UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}},
                     {UID_FINDStudyRootQueryRetrieveInformationModel, {UID_LittleEndianImplicitTransferSyntax}}})
            .good());
    T_DIMSE_Message find{};
    find.CommandField = DIMSE_C_FIND_RQ;
    OFStandard::strlcpy(find.msg.CFindRQ.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                        DIC_UI_LEN + 1);
    find.msg.CFindRQ.DataSetType = DIMSE_DATASET_PRESENT;
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, "");
    T_DIMSE_Message response{};
    ASSERT_TRUE(scu.request(UID_FINDStudyRootQueryRetrieveInformationModel, find, &identifier, response).good());
    EXPECT_EQ(response.CommandField, DIMSE_C_FIND_RSP);
    EXPECT_EQ(responseStatus(response), 0x0211);
    EXPECT_TRUE(m_log.waitFor(QStringLiteral(": Unsupported command")));

    expectEchoAnswered(scu);
    EXPECT_TRUE(scu.release().good());
}

TEST_F(ServerTest, StopEndsIdleAssociationsWithinThePollingTime)
{
    auto server = startServer();
    TestScu scu;
    ASSERT_TRUE(scu.connect(m_port, QStringLiteral("MODALITY"), serverTestOwnTitle,
                            {{UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}})
                    .good());
    expectEchoAnswered(scu);

    // The peer reads while the server stops, as a live peer does.
    auto serverEnd = std::async(std::launch::async, [&scu] { return scu.waitForServerEnd(10); });
    QElapsedTimer timer;
    timer.start();
    server.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(serverEnd.get(), DUL_PEERABORTEDASSOCIATION);
}

TEST_F(ServerTest, AssociationWithoutCommandsIsAbortedAfterItsIdleTime)
{
    auto server = makeServer();
    server->setIdleTimeout(1);
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    TestScu scu;
    ASSERT_TRUE(scu.connect(m_port, QStringLiteral("MODALITY"), serverTestOwnTitle,
                            {{UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}})
                    .good());
    // A peer that keeps talking keeps its association, however long it lasts in all.
    for (int echo = 0; echo < 4; ++echo) {
        expectEchoAnswered(scu);
        QThread::msleep(600);
    }
    expectEchoAnswered(scu);

    QElapsedTimer silence;
    silence.start();
    EXPECT_EQ(scu.waitForServerEnd(10), DUL_PEERABORTEDASSOCIATION);
    EXPECT_GE(silence.elapsed(), 900);
    EXPECT_TRUE(m_log.waitFor(QStringLiteral(": no command for 1 s, association aborted")));
}

// Peers that stay connected without a word and never read: each is aborted after its idle time and
// gives its place back with its abort, and meanwhile one address can take no more than its share.
// The waits are bounds for a fault only: a busy machine runs the tools late.
TEST_F(ServerTest, SilentPeersOfOneAddressHoldNoMoreThanTheirShareAndOnlyForTheirIdleTime)
{
    auto server = makeServer();
    server->setIdleTimeout(2);
    server->setMaxAssociationsPerAddress(3);
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    std::vector<std::unique_ptr<TestScu>> silent;
    for (int peer = 0; peer < 3; ++peer) {
        silent.push_back(std::make_unique<TestScu>());
        ASSERT_TRUE(silent.back()
                        ->connect(m_port, QStringLiteral("MODALITY"), serverTestOwnTitle,
                                  {{UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}})
                        .good());
    }
    QElapsedTimer timer;
    timer.start();
    const ToolResult refused
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("Rejected Transient"))) << refused.output.toStdString();
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("the address already holds  3  connections")));

    for (const auto& peer : silent)
        ASSERT_EQ(peer->waitForServerEnd(120), DUL_PEERABORTEDASSOCIATION);
    EXPECT_GE(timer.elapsed(), 1900) << "aborted before its idle time";
    // Each silent peer's place goes with its association: once the server has logged the three
    // aborts, an echo of the address is admitted.
    QElapsedTimer aborted;
    aborted.start();
    while (m_log.count(QStringLiteral(": no command for 2 s, association aborted")) < 3 && !aborted.hasExpired(120000))
        QThread::msleep(50);
    bool admitted = false;
    while (!admitted && !aborted.hasExpired(120000)) {
        admitted
            = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port)).exitCode
            == 0;
        if (!admitted)
            QThread::msleep(200);
    }
    EXPECT_TRUE(admitted);
}

// Peers at three addresses that open associations and then say nothing hold no more than their
// share of the port's associations each, so a modality at a fourth address still stores at once.
TEST_F(ServerTest, SilentAssociationsOfSeveralAddressesLeaveRoomForAStore)
{
    QTemporaryDir dir;
    ASSERT_NO_FATAL_FAILURE(prepareStoreService(m_db, serverTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
                                                dir.filePath(QStringLiteral("store")), QStringLiteral("MODALITY"),
                                                AERights::Store));
    ServicesSettings& services = *ServicesSettings::instance();
    ASSERT_TRUE(services.setAcceptUnknown(true));
    ASSERT_TRUE(services.setMaxAssociations(8));
    ASSERT_TRUE(services.setMaxAssociationsPerAddress(2));
    m_peers.reload();
    RunningStoreService service(m_port, m_peers);
    ASSERT_TRUE(service.listening());
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (const QString& from :
         {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}) {
        int accepted = 0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (std::unique_ptr<QTcpSocket> association = openSilentAssociation(from, m_port)) {
                silent.push_back(std::move(association));
                ++accepted;
            }
        }
        EXPECT_EQ(accepted, 2) << from.toStdString();
    }

    const QString file = dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(TestDatasets::save(*TestDatasets::ct(), file));
    QElapsedTimer timer;
    timer.start();
    const ToolResult stored = runTool(QStringLiteral("storescu"),
                                      {QStringLiteral("-aet"), QStringLiteral("MODALITY"), QStringLiteral("-aec"),
                                       serverTestOwnTitle, QStringLiteral("127.0.0.1"), QString::number(m_port), file},
                                      20000);
    EXPECT_EQ(stored.exitCode, 0) << stored.output.toStdString();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(m_db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
}

// A peer that takes only tiny PDUs would make every answer thousands of writes: it is rejected, at
// once, while a usual length is accepted. The rejections are logged a line a second at most.
TEST_F(ServerTest, TinyMaximumPduLengthIsRejected)
{
    const auto server = startServer();
    const std::pair<quint32, char> cases[] = {{1, '\x03'}, {8, '\x03'}, {4095, '\x03'}, {0, '\x02'}, {16384, '\x02'}};
    for (const auto& [length, answerType] : cases) {
        const auto socket = connectTo(m_port);
        socket->write(rawAssociationRequest(length));
        ASSERT_TRUE(socket->waitForBytesWritten(5000));
        ASSERT_TRUE(socket->waitForReadyRead(5000)) << length;
        EXPECT_EQ(socket->read(1), QByteArray(1, answerType)) << length;
    }
    // The first rejection is logged at once, the two after it a second later on one line.
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("the peer takes PDUs of at most  1  bytes")));
    EXPECT_TRUE(m_log.waitFor(
        QStringLiteral("the peer takes PDUs of at most  4095  bytes, fewer than  4096; 2 such since the last line")));
}

TEST_F(ServerTest, SilentConnectionHoldsTheListenerOnlyUntilItsTimeout)
{
    auto server = makeServer();
    server->setAssociationRequestTimeout(2);
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(silent.waitForConnected(5000));
    const ToolResult result
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port), 20000);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_TRUE(
        m_log.waitFor(QStringLiteral("connection from  127.0.0.1  closed: no association request within  2  s"), 5000));
}

// Near the open-file limit an address whose connections held their places without a request has
// its newcomers closed, until the port's service answers one of its requests: then it speaks. A head
// no request has, or bytes the reader refuses, are answered by nobody and clear nothing.
TEST_F(ServerTest, OnlyAnAnsweredRequestClearsItsAddressRecord)
{
    const auto server = startServer();
    AdmissionRoom& room = AdmissionRoom::process();
    // Waiting connections stand in as the ends of connected pairs, and the room counts as full.
    std::vector<std::array<int, 2>> pairs(14);
    for (auto& ends : pairs)
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    const auto cleanUp = qScopeGuard([&pairs] {
        for (const auto& ends : pairs) {
            ::close(ends[0]);
            ::close(ends[1]);
        }
    });
    std::vector<std::uint64_t> others;
    for (int other = 0; other < 2; ++other)
        others.push_back(room.enter("127.0.0.9", pairs[std::size_t(other)][0], false).id);
    std::vector<std::uint64_t> held;
    for (std::size_t each = 2; each < 13; ++each)
        held.push_back(room.enter("127.0.0.1", pairs[each][0], false).id);
    QThread::msleep(1100);
    for (const std::uint64_t id : held)
        room.leave(id, AdmissionRoom::Leaving::WithoutRequest);
    const int newcomer = pairs[13][0];
    EXPECT_EQ(room.enter("127.0.0.1", newcomer, true).id, 0u);

    for (const QByteArray& refused :
         {QByteArray("\x01\x00\x00\x00\x00\x00", 6), QByteArray("GET / HTTP/1.1\r\n\r\n")}) {
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, m_port);
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(refused);
        EXPECT_TRUE(peer.waitForDisconnected(10000)) << refused.toStdString();
    }
    EXPECT_EQ(room.enter("127.0.0.1", newcomer, true).id, 0u);

    const ToolResult echo
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    ASSERT_EQ(echo.exitCode, 0) << echo.output.toStdString();
    // The echo's connection waits in the room for its peer's close, and would give way first.
    ASSERT_TRUE(waitUntil([&room] { return room.lingering() == 0; }));
    const AdmissionRoom::Entered again = room.enter("127.0.0.1", newcomer, true);
    EXPECT_NE(again.id, 0u);
    ASSERT_TRUE(again.gaveWay);
    EXPECT_EQ(again.gaveWay->address, "127.0.0.9");
    for (const std::uint64_t id : {others[0], others[1], again.id})
        room.leave(id, AdmissionRoom::Leaving::Closed);
}

// A request the listener cannot read is over at once: the peer that sent it, still connected,
// must not hold the listener (and so every other peer) while it waits for that peer to close.
TEST_F(ServerTest, MalformedRequestHeldOpenDoesNotHoldTheListener)
{
    const auto server = startServer();
    QTcpSocket malformed;
    malformed.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(malformed.waitForConnected(5000));
    // An A-ASSOCIATE-RQ whose body is far too short to be one: refused by its head.
    malformed.write(QByteArray("\x01\x00\x00\x00\x00\x0a", 6) + QByteArray(10, '\x7f'));
    ASSERT_TRUE(malformed.waitForBytesWritten(5000));
    ASSERT_TRUE(
        m_log.waitFor(QStringLiteral("cannot establish the association: the request from  127.0.0.1  announces")));

    const ToolResult result = runTool(serverTestEchoscu,
                                      QStringList{QStringLiteral("-ta"), QStringLiteral("20")}
                                          + echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

// Each connection negotiates in a task of its own: peers stalled before their association is
// established, on a plain or a TLS port, do not delay another peer's association.
TEST_F(ServerTest, StalledConnectionsDoNotDelayOtherPeers)
{
    const TestCertificates certificates;
    const PlainAndTlsServers servers = startPlainAndTlsServers(certificates);
    const quint16 plainPort = servers.plainPort;

    const std::tuple<const char*, quint16, QStringList> runs[] = {
        {"plain", plainPort, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, plainPort)},
        {"TLS", m_port, tlsEchoArguments(certificates, QStringLiteral("+pa"))},
    };
    for (const auto& [name, port, arguments] : runs) {
        const auto stalled = openStalledConnections(port);
        QElapsedTimer timer;
        timer.start();
        const ToolResult result = runTool(serverTestEchoscu, arguments);
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.output.toStdString();
        EXPECT_LT(timer.elapsed(), 10000) << name;
    }
}

// Peers at two addresses that open connections dozens of times a second and never send a request
// keep a peer at a third address from its answer no longer than a moment: on a port with room it
// is served, on a full port (held by associations from two more addresses) it is refused.
TEST_F(ServerTest, SilentConnectionsOfOtherAddressesDoNotDelayAPeersAnswer)
{
    // The flood lasts long enough to have filled every task of the port, when waiting for a request
    // took a task that answers.
    struct Case {
        const char* name;
        int maxAssociations;
        int heldFromEachOtherAddress;
        int perSecondFromEachAddress;
        unsigned long floodSeconds;
    };
    const Case cases[]
        = {{"port with room", Dicom::Server::defaultMaxAssociations, 0, 50, 4}, {"full port", 4, 2, 3, 3}};
    for (const Case& run : cases) {
        m_port = freeTcpPort();
        auto server = makeServer();
        server->setMaxAssociations(run.maxAssociations);
        server->start(m_port);
        ASSERT_TRUE(waitUntilPortTaken(m_port));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (const QString& from : {QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5")}) {
            for (int association = 0; association < run.heldFromEachOtherAddress; ++association) {
                held.push_back(openSilentAssociation(from, m_port));
                ASSERT_TRUE(held.back()) << run.name;
            }
        }
        SilentConnectionFlood second(m_port, QStringLiteral("127.0.0.2"), run.perSecondFromEachAddress);
        SilentConnectionFlood third(m_port, QStringLiteral("127.0.0.3"), run.perSecondFromEachAddress);
        QThread::sleep(run.floodSeconds);

        QElapsedTimer timer;
        timer.start();
        const ToolResult echo
            = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
        const qint64 elapsed = timer.elapsed();
        EXPECT_LT(elapsed, promptAnswerMs)
            << run.name << ": after " << second.opened() + third.opened() << " silent connections";
        if (held.empty())
            EXPECT_EQ(echo.exitCode, 0) << run.name << ": " << echo.output.toStdString();
        else
            EXPECT_TRUE(echo.output.contains(QStringLiteral("Rejected Transient")))
                << run.name << ": " << echo.output.toStdString();
        std::cout << run.name << ": answered in " << elapsed << " ms" << std::endl;
    }
}

// A connection counts against its address's share from its accept, before it has said a word: with
// two associations and one silent connection from an address whose share is three, its request is
// rejected as a local limit (one from elsewhere is accepted), and accepted again once the silent
// connection closes. A refused connection that says nothing is closed after its 3 s. An address
// with its share of connections waiting for their request has further ones closed at accept.
TEST_F(ServerTest, AddressShareCountsAConnectionFromItsAccept)
{
    auto server = makeServer();
    server->setMaxAssociationsPerAddress(3);
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    const auto answerTo = [this](const QString& from) {
        const auto socket = connectTo(m_port, QHostAddress(from));
        socket->write(rawAssociationRequest(16384));
        socket->waitForReadyRead(5000);
        return socket->read(10);
    };
    const QString busy = QStringLiteral("127.0.0.2");
    std::vector<std::unique_ptr<QTcpSocket>> associations;
    for (int association = 0; association < 2; ++association) {
        associations.push_back(openSilentAssociation(busy, m_port));
        ASSERT_TRUE(associations.back());
    }
    auto silent = connectTo(m_port, QHostAddress(busy));
    // A-ASSOCIATE-RJ: transient, service provider (presentation), local limit exceeded.
    EXPECT_EQ(answerTo(busy), QByteArray("\x03\x00\x00\x00\x00\x04\x00\x02\x03\x02", 10));
    EXPECT_EQ(answerTo(QStringLiteral("127.0.0.1")).left(1), QByteArray(1, '\x02'));
    const auto refusedSilent = connectTo(m_port, QHostAddress(busy));
    EXPECT_TRUE(refusedSilent->waitForDisconnected(10000));
    silent.reset();
    const QDeadlineTimer deadline(5000);
    bool admitted = answerTo(busy).left(1) == QByteArray(1, '\x02');
    while (!admitted && !deadline.hasExpired()) {
        QThread::msleep(100);
        admitted = answerTo(busy).left(1) == QByteArray(1, '\x02');
    }
    EXPECT_TRUE(admitted);

    const QString waiting = QStringLiteral("127.0.0.3");
    std::vector<std::unique_ptr<QTcpSocket>> silentOnes;
    for (int connection = 0; connection < 3; ++connection)
        silentOnes.push_back(connectTo(m_port, QHostAddress(waiting)));
    const auto closed = connectTo(m_port, QHostAddress(waiting));
    closed->write(rawAssociationRequest(16384));
    EXPECT_TRUE(closed->waitForDisconnected(2000) || closed->state() == QAbstractSocket::UnconnectedState);
    EXPECT_EQ(closed->readAll(), QByteArray());
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("connection from  127.0.0.3  closed: the address already has  3  "
                                             "connections waiting for their association request")));
}

// Silent connections from many addresses, one each (40 on a port of 20), wait in a room sized by
// the process's descriptors, not by the port's associations: a peer at yet another address is
// served at once, and none of them is closed to make room for it.
TEST_F(ServerTest, SilentConnectionsOfManyAddressesOneEachStayOpenBesideAServedPeer)
{
    auto server = makeServer();
    server->setMaxAssociations(20);
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int address = 2; address < 42; ++address)
        silent.push_back(connectTo(m_port, QHostAddress(QStringLiteral("127.0.0.%1").arg(address))));

    QElapsedTimer timer;
    timer.start();
    const ToolResult echo
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    EXPECT_EQ(echo.exitCode, 0) << echo.output.toStdString();
    EXPECT_LT(timer.elapsed(), promptAnswerMs);
    EXPECT_FALSE(m_log.contains(QStringLiteral("to make room for one from")));
    for (const auto& socket : silent)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
}

// Associations one at a time, their requests sent at once (taken by the task that served the one
// before) or after a pause (watched by the port's poller meanwhile): each is answered as soon as its
// request is in. The fastest of ten is timed, from the request: a loaded machine delays some, while
// a hand-over late by most of a second delays all. The shorter pause ends just after the task has
// left the connection to the poller: a hand-over held until 0.8 s after the accept is 0.5 s late
// there.
TEST_F(ServerTest, LoneAssociationsAreAnsweredAsSoonAsTheirRequestIsIn)
{
    constexpr qint64 promptHandOverMs = 400;
    auto server = startServer();
    const long taskWaitMs = long(Dicom::PortPoller::firstBytesWait.count());
    for (const long pauseMs : {0L, taskWaitMs + 50, 2 * taskWaitMs}) {
        qint64 fastest = promptAnswerMs;
        for (int association = 0; association < 10; ++association) {
            const std::unique_ptr<QTcpSocket> peer = connectTo(m_port);
            QThread::msleep(static_cast<unsigned long>(pauseMs));
            QElapsedTimer timer;
            timer.start();
            peer->write(rawAssociationRequest(16384));
            ASSERT_TRUE(peer->waitForReadyRead(int(promptAnswerMs))) << pauseMs;
            fastest = std::min(fastest, timer.elapsed());
            EXPECT_EQ(peer->peek(1), QByteArray(1, '\x02')) << pauseMs;
        }
        std::cout << "request sent " << pauseMs << " ms after the connect: the fastest answer in " << fastest << " ms"
                  << std::endl;
        EXPECT_LT(fastest, promptHandOverMs) << pauseMs;
    }
}

// A flood of connections that never say a word, on a plain or a TLS port.
struct SilentFlood {
    const char* name;
    bool tls;
    // The port's association limit.
    int maxAssociations;
    int addresses;
    // Each address holds one connection at a time, opened anew about every 0.6 s and at once when
    // the server closes it; otherwise each address opens 100 a second and keeps them.
    bool reconnecting;
};

void PrintTo(const SilentFlood& flood, std::ostream* out)
{
    *out << flood.name;
}

const SilentFlood silentFloods[] = {
    {"OneAddress", false, Dicom::Server::defaultMaxAssociations, 1, false},
    {"SixAddresses", false, Dicom::Server::defaultMaxAssociations, 6, false},
    {"TwentyAddressesReconnectingOnAPortOfTwenty", false, 20, 20, true},
    {"ThreeHundredAddressesReconnecting", false, Dicom::Server::defaultMaxAssociations, 300, true},
    {"TlsTwentyAddressesReconnectingOnAPortOfTwenty", true, 20, 20, true},
};

// Flood addresses apart from the real peers' (127.0.0.1) and the slow peer's (127.1.0.1).
QString floodAddress(int index)
{
    return QStringLiteral("127.0.%1.%2").arg(1 + index / 200).arg(1 + index % 200);
}

class ServerFloodTest : public ServerTest, public testing::WithParamInterface<SilentFlood> {
protected:
    std::vector<std::unique_ptr<SilentConnectionFlood>> startFlood(const SilentFlood& flood) const
    {
        std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
        QStringList addresses;
        for (int address = 0; address < flood.addresses; ++address)
            addresses << floodAddress(address);
        if (flood.reconnecting) {
            floods.push_back(
                std::make_unique<SilentConnectionFlood>(m_port, addresses, std::chrono::milliseconds(600)));
            return floods;
        }
        for (const QString& address : addresses)
            floods.push_back(std::make_unique<SilentConnectionFlood>(m_port, address, 100));
        return floods;
    }
};

// While silent connections flood the port, a real peer trying about three times a second is served
// at least 8 times in 10, and a slow peer whose request (on a TLS port, whose handshake) begins
// 1.5 s after its connect is served too.
TEST_P(ServerFloodTest, PeersAreServedWhileSilentConnectionsFloodThePort)
{
    const SilentFlood& flood = GetParam();
    ASSERT_TRUE(SilentConnectionFlood::allowOpenFiles(4096));
    std::optional<TestCertificates> certificates;
    auto server = makeServer();
    server->setMaxAssociations(flood.maxAssociations);
    if (flood.tls) {
        certificates.emplace();
        server->setSecurity(certificates->serverKey(), certificates->serverCertificate(),
                            {certificates->clientCertificate()});
    }
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    const auto floods = startFlood(flood);
    QThread::msleep(1500);

    const TestCertificates* tls = certificates ? &*certificates : nullptr;
    auto slowPeer = std::async(std::launch::async, [port = m_port, tls] {
        return openLateAssociation(QStringLiteral("127.1.0.1"), port, 1500, tls) != nullptr;
    });
    const QStringList echo = tls != nullptr ? tlsEchoArguments(*certificates, QStringLiteral("+pa"))
                                            : echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port);
    const int answered = tryEchoes(echo, 10).answered;
    EXPECT_GE(answered, 8);
    EXPECT_TRUE(slowPeer.get());
    int opened = 0;
    int closedByServer = 0;
    for (const auto& each : floods) {
        each->stop();
        opened += each->opened();
        closedByServer += each->closedByServer();
    }
    std::cout << flood.name << ": " << answered << " echoes of 10 answered; the flood opened " << opened
              << " connections, the server closed " << closedByServer << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Floods, ServerFloodTest, testing::ValuesIn(silentFloods),
                         [](const testing::TestParamInfo<SilentFlood>& row) { return std::string(row.param.name); });

// A stop waits for no peer: connections that say nothing are closed, and those sending their
// request a byte at a time are shut at once, however long the request time-out.
TEST_F(ServerTest, StopWithRequestsTricklingInEndsAtOnce)
{
    const auto server = startServer();
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int silent = 0; silent < 20; ++silent)
        peers.push_back(connectTo(m_port, QHostAddress(QStringLiteral("127.0.0.2"))));
    for (int trickling = 0; trickling < 3; ++trickling) {
        peers.push_back(connectTo(m_port, QHostAddress(QStringLiteral("127.0.0.3"))));
        peers.back()->write(halfAnAssociationRequest.left(4));
        ASSERT_TRUE(peers.back()->waitForBytesWritten(5000));
    }
    QThread::msleep(500);
    QElapsedTimer timer;
    timer.start();
    server->stop();
    // The fault waits for the trickling requests' 30 s read time-out; a busy machine takes seconds.
    EXPECT_LT(timer.elapsed(), 20000);
    std::cout << "stop with requests trickling in took " << timer.elapsed() << " ms" << std::endl;
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"Test Service\"  stopped")));
}

// A stop waits for no message still coming: an association whose identifier comes a byte at a time
// has its reading cut, so the message is never answered, and the server ends at once rather than
// when the peer is done.
TEST_F(ServerTest, StopCutsAMessageStillComing)
{
    auto server = startServer();
    const auto peer = connectTo(m_port);
    peer->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                      UID_LittleEndianImplicitTransferSyntax));
    ASSERT_EQ(readPdu(*peer, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
    const std::vector<QByteArray> find
        = rawFindRequest(1, UID_FINDStudyRootQueryRetrieveInformationModel,
                         UpperLayerBytes::implicitElement(0x0010, 0x0010, QByteArray(4096, 'c')));
    const QByteArray message = find.at(0) + find.at(1);
    const qsizetype trickledFrom = message.size() - 1000;
    peer->write(message.left(trickledFrom));
    while (peer->bytesToWrite() > 0)
        ASSERT_TRUE(peer->waitForBytesWritten(10000));
    std::atomic<bool> trickling{true};
    std::thread trickle([&trickling, &message, trickledFrom, socket = int(peer->socketDescriptor())] {
        for (qsizetype at = trickledFrom; trickling && at < message.size(); ++at) {
            ::send(socket, message.constData() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The handler reads the identifier from then on.
    EXPECT_TRUE(m_log.waitFor(QStringLiteral(": Unsupported command")));

    QElapsedTimer timer;
    timer.start();
    server.reset();
    const qint64 stopMs = timer.elapsed();
    trickling = false;
    trickle.join();
    // The fault waits for the trickle's last byte, 50 s in; a busy machine takes seconds.
    EXPECT_LT(stopMs, 20000);
    std::cout << "stop with a message trickling in took " << stopMs << " ms" << std::endl;
    // Its reading cut, the association fails at once and is aborted, never answered.
    EXPECT_EQ(readPdu(*peer, 5000).left(1), QByteArray(1, '\x07')) << "the association's reading was not cut";
}

namespace {

// Echo requests, message IDs from 1, as one stream of P-DATA-TF PDUs.
QByteArray pipelinedEchoes(int count)
{
    QByteArray stream;
    for (int id = 1; id <= count; ++id) {
        const QByteArray echo
            = UpperLayerBytes::implicitElement(0x0000, 0x0002, QByteArray(UID_VerificationSOPClass) + '\0')
            + UpperLayerBytes::implicitElement(0x0000, 0x0100, UpperLayerBytes::little(0x0030, 2))
            + UpperLayerBytes::implicitElement(0x0000, 0x0110, UpperLayerBytes::little(quint32(id & 0xffff), 2))
            + UpperLayerBytes::implicitElement(0x0000, 0x0800, UpperLayerBytes::little(0x0101, 2));
        stream += UpperLayerBytes::command(echo);
    }
    return stream;
}

// Sends the stream without reading a byte, until the server, its answers held up, stops reading
// too (nothing more goes for a second).
void sendUntilHeldUp(int socket, const QByteArray& stream)
{
    qsizetype sent = 0;
    QElapsedTimer heldUp;
    heldUp.start();
    while (sent < stream.size() && heldUp.elapsed() < 1000) {
        const ssize_t now
            = ::send(socket, stream.constData() + sent, size_t(stream.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (now > 0) {
            sent += now;
            heldUp.restart();
            continue;
        }
        QThread::msleep(20);
    }
    ASSERT_LT(sent, stream.size()) << "the server read every echo: its answers were never held up";
}

}  // namespace

// A stop waits for no association: the port refuses connections as soon as the stop began (before
// anything waits), and an association still busy when the stop's time is up (its server writing
// answers its peer never reads) is ended both ways, so that the stop ends within seconds.
TEST_F(ServerTest, StopRefusesNewcomersAtOnceAndEndsABusyAssociation)
{
    auto server = startServer();
    const auto peer = connectTo(m_port);
    peer->write(rawAssociationRequest(16384, "PACS_TEST"));
    ASSERT_EQ(readPdu(*peer, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
    // A small window: the server's answers are held up soon.
    const int window = 4096;
    ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sendUntilHeldUp(int(peer->socketDescriptor()), pipelinedEchoes(200000));
    // Whatever becomes of the stop, the peer's close lets a stuck server go at the end.
    const auto closePeer = qScopeGuard([&peer] { peer->abort(); });

    server->stopAccepting();
    QTcpSocket newcomer;
    newcomer.connectToHost(QHostAddress::LocalHost, m_port);
    EXPECT_FALSE(newcomer.waitForConnected(2000)) << "the port accepted a connection after the stop began";

    QElapsedTimer timer;
    timer.start();
    auto stopped = std::async(std::launch::async, [&server] { server->stop(); });
    // The fault waits for the peer, which never reads; a busy machine takes seconds.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop waited for the peer";
    std::cout << "stop with an association busy writing took " << timer.elapsed() << " ms" << std::endl;
    EXPECT_NE(connectionEnd(*peer, 10000), ETIMEDOUT) << "the busy association was left open";
    peer->abort();
    stopped.wait();
}

// A busy site: 45 connections at once from one address, each sending its request (on a TLS port,
// beginning its handshake) more than a second after its connect, are all served.
TEST_F(ServerTest, BusySiteWithLateRequestsIsServed)
{
    const TestCertificates certificates;
    const PlainAndTlsServers servers = startPlainAndTlsServers(certificates);
    struct Site {
        const char* name;
        quint16 port;
        bool tls;
        std::vector<std::unique_ptr<QSslSocket>> connections;
    };
    Site sites[] = {{"plain", servers.plainPort, false, {}}, {"TLS", m_port, true, {}}};
    for (Site& site : sites) {
        for (int connection = 0; connection < 45; ++connection) {
            site.connections.push_back(std::make_unique<QSslSocket>());
            site.connections.back()->bind(QHostAddress(QStringLiteral("127.0.0.2")));
            site.connections.back()->connectToHost(QHostAddress::LocalHost, site.port);
            ASSERT_TRUE(site.connections.back()->waitForConnected(5000)) << site.name;
        }
    }
    QThread::msleep(1200);
    for (Site& site : sites) {
        for (const auto& socket : site.connections) {
            if (site.tls) {
                socket->setPrivateKey(certificates.clientKey());
                socket->setLocalCertificate(certificates.clientCertificate());
                socket->setPeerVerifyMode(QSslSocket::VerifyNone);
                socket->startClientEncryption();
                ASSERT_TRUE(socket->waitForEncrypted(5000)) << site.name << ": " << socket->errorString().toStdString();
            }
            socket->write(rawAssociationRequest(16384));
        }
        int served = 0;
        for (const auto& socket : site.connections) {
            if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(5000))
                served += socket->peek(1) == QByteArray(1, '\x02') ? 1 : 0;
        }
        EXPECT_EQ(served, 45) << site.name;
    }
}

// However slowly a request comes in, no read of it waits longer than the request time-out.
TEST_F(ServerTest, RequestThatStopsHalfwayEndsWithinTheRequestTimeout)
{
    auto server = makeServer();
    server->setAssociationRequestTimeout(2);
    server->start(m_port);
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    const auto halfway = connectTo(m_port);
    QElapsedTimer timer;
    timer.start();
    halfway->write(halfAnAssociationRequest);
    ASSERT_TRUE(halfway->waitForBytesWritten(5000));
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("cannot establish the association: "), 20000));
    EXPECT_LT(timer.elapsed(), 10000);
}

// Peers that reset their connections halfway through their association requests, a burst of them
// at once: the failures are logged a line a second at most, each line with how many came since the
// line before, so that every one is counted.
TEST_F(ServerTest, BurstOfRequestsResetHalfwayIsLoggedWithItsCount)
{
    const auto server = startServer();
    constexpr int burst = 100;
    auto peers = halfRequestsAccepted(m_port, burst);
    ASSERT_EQ(peers.size(), size_t(burst));
    QElapsedTimer timer;
    timer.start();
    for (const auto& peer : peers)
        resetConnection(*peer);
    // Those held back since the last line are told with the next failure a second after it.
    int made = burst;
    const QDeadlineTimer deadline(30000);
    while (!waitUntil([&] { return failuresCounted(m_log) >= made; }, 250) && !deadline.hasExpired()) {
        for (const auto& peer : halfRequestsAccepted(m_port, 1))
            resetConnection(*peer);
        ++made;
    }
    const int lines = m_log.count(notEstablished);
    std::cout << made << " requests reset halfway in " << timer.elapsed() << " ms: " << lines << " lines" << std::endl;
    EXPECT_EQ(failuresCounted(m_log), made);
    EXPECT_LE(lines, timer.elapsed() / 1000 + 1);
}

// A burst of association requests from a calling AE title no peer has, while unknown peers are
// refused: each is rejected, and told a line a second at most, each line with the count held back
// since the one before, so that every one is counted.
TEST_F(ServerTest, BurstOfUnknownCallingTitlesIsLoggedWithItsCount)
{
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(false));
    const auto server = startServer();
    constexpr int burst = 40;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int peer = 0; peer < burst; ++peer) {
        peers.push_back(connectTo(m_port));
        peers.back()->write(rawAssociationRequest(16384));
    }
    for (const auto& peer : peers)
        EXPECT_EQ(readPdu(*peer, int(promptAnswerMs)).left(1), QByteArray(1, '\x03'));
    const QRegularExpression unknown(
        QStringLiteral("cannot find calling \"MODALITY\"\\. Association will be rejected"));
    EXPECT_TRUE(waitUntil([&] { return counted(m_log, unknown).events >= burst; }, 5000));
    const Counted told = counted(m_log, unknown);
    std::cout << burst << " unknown calling titles in " << timer.elapsed() << " ms: " << told.lines << " lines"
              << std::endl;
    EXPECT_EQ(told.events, burst);
    EXPECT_LE(told.lines, timer.elapsed() / 1000 + 1);
}

// Connections that never bring an association request: TLS peers that finish their handshake and
// then say nothing until their request's deadline cuts them, or close, and plain peers whose first
// PDU is of another kind (aborted at once). Each is a request that failed: never served
// (no contexts are negotiated for it), logged a line a second at most per port and reason, each
// line with the count of those held back since the one before.
TEST_F(ServerTest, ConnectionsWithoutAnAssociationRequestAreFailedRequests)
{
    constexpr int peersEach = 5;
    const TestCertificates certificates;
    auto plain = makeServer();
    auto secure = makeServer(QStringLiteral("Secure Test Service"));
    secure->setSecurity(certificates.serverKey(), certificates.serverCertificate(), {certificates.clientCertificate()});
    const quint16 plainPort = freeTcpPort();
    for (const auto& [server, port] : {std::pair{plain.get(), plainPort}, std::pair{secure.get(), m_port}}) {
        server->setAssociationRequestTimeout(2);
        server->start(port);
        ASSERT_TRUE(waitUntilPortTaken(port));
    }
    const QString plainService = QStringLiteral("\"Test Service\" : ");
    const QString secureService = QStringLiteral("\"Secure Test Service\" : ");
    const QString ended = QStringLiteral(
        "cannot establish the association: the connection from  127\\.0\\.0\\.1  ended without an association request");
    const QString cut = QStringLiteral("connection from  127\\.0\\.0\\.1  closed: no association request within  2  s");
    const QString foreign = QStringLiteral("cannot establish the association: the first bytes from  127\\.0\\.0\\.1  "
                                           "begin no association request: aborted");
    struct Case {
        const char* name;
        bool tls;
        // Sent once connected; nothing: the peer stays silent (over TLS, after its handshake).
        QByteArray sent;
        bool closes;
        // What the line of each holds, after the port's service name.
        QString line;
    };
    const Case cases[] = {
        {"TLS, silent after its handshake", true, {}, false, secureService + cut},
        {"TLS, closed after its handshake", true, {}, true, secureService + ended},
        {"plain, an A-RELEASE-RQ first", false, rawReleaseRequest(), false, plainService + foreign},
        {"plain, an A-ABORT first", false, QByteArray("\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10), false,
         plainService + foreign},
    };
    QElapsedTimer timer;
    timer.start();
    std::vector<std::pair<const Case*, std::unique_ptr<QSslSocket>>> peers;
    for (const Case& run : cases) {
        for (int peer = 0; peer < peersEach; ++peer) {
            auto socket = std::make_unique<QSslSocket>();
            socket->connectToHost(QHostAddress::LocalHost, run.tls ? m_port : plainPort);
            ASSERT_TRUE(socket->waitForConnected(5000)) << run.name;
            socket->write(run.sent);
            ASSERT_TRUE(run.sent.isEmpty() || socket->waitForBytesWritten(5000)) << run.name;
            peers.emplace_back(&run, std::move(socket));
        }
    }
    // The handshakes begin late, so that the deadline, counted from the connect, cuts the silent
    // ones well before DCMTK's own wait for the request, counted from the handshake, would end.
    QThread::msleep(1200);
    for (const auto& [run, socket] : peers) {
        if (!run->tls)
            continue;
        socket->setPrivateKey(certificates.clientKey());
        socket->setLocalCertificate(certificates.clientCertificate());
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startClientEncryption();
        ASSERT_TRUE(socket->waitForEncrypted(5000)) << run->name << ": " << socket->errorString().toStdString();
        if (run->closes) {
            socket->disconnectFromHost();
            EXPECT_TRUE(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(5000));
        }
    }
    for (const auto& [run, socket] : peers) {
        EXPECT_TRUE(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(10000))
            << run->name;
    }
    for (const Case& run : cases) {
        const auto sameLine = [&run](const Case& other) { return other.line == run.line; };
        const int expected = peersEach * int(std::count_if(std::begin(cases), std::end(cases), sameLine));
        const QRegularExpression line(run.line);
        EXPECT_TRUE(waitUntil([&] { return counted(m_log, line).events >= expected; }, 5000)) << run.name;
        EXPECT_EQ(counted(m_log, line).events, expected) << run.name;
        EXPECT_LE(counted(m_log, line).lines, timer.elapsed() / 1000 + 1) << run.name;
    }
    EXPECT_FALSE(m_log.contains(QStringLiteral("cannot accept contexts")));
}

// An association request longer than a socket holds back (some 200 KB, of many contexts proposing
// one transfer syntax over and over), its first 40 KiB a moment before the rest, plain or over TLS:
// the poller takes it in whole before a task reads it, and the service reads every byte of it,
// those taken in first: accepted.
TEST_F(ServerTest, LongAssociationRequestsAreAccepted)
{
    const TestCertificates certificates;
    const PlainAndTlsServers servers = startPlainAndTlsServers(certificates);
    const QByteArray request = rawAssociationRequest(16384, "PACS_TEST", 200 * 1024);
    const int first = 40 * 1024;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        QSslSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, tls ? m_port : servers.plainPort);
        ASSERT_TRUE(socket.waitForConnected(5000));
        if (tls) {
            socket.setPrivateKey(certificates.clientKey());
            socket.setLocalCertificate(certificates.clientCertificate());
            socket.setPeerVerifyMode(QSslSocket::VerifyNone);
            socket.startClientEncryption();
            ASSERT_TRUE(socket.waitForEncrypted(5000)) << socket.errorString().toStdString();
        }
        socket.write(request.left(first));
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        QThread::msleep(200);
        socket.write(request.mid(first));
        const QByteArray answer = readPdu(socket, 10000);
        ASSERT_FALSE(answer.isEmpty());
        EXPECT_EQ(answer.at(0), '\x02');
    }
}

// For a listening socket, ss shows the backlog as its send queue.
TEST_F(ServerTest, PortQueuesAsManyConnectionsAsTheSystemAllows)
{
    const auto server = startServer();
    QFile limitFile(QStringLiteral("/proc/sys/net/core/somaxconn"));
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int systemLimit = limitFile.readAll().trimmed().toInt();
    const ToolResult listening
        = runTool(QStringLiteral("ss"), {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(m_port)});
    ASSERT_EQ(listening.exitCode, 0) << listening.output.toStdString();
    const QStringList fields = listening.output.simplified().split(QLatin1Char(' '));
    ASSERT_GE(fields.size(), 3) << listening.output.toStdString();
    EXPECT_EQ(fields[2].toInt(), systemLimit) << listening.output.toStdString();
}

TEST_F(ServerTest, EchoOverTls)
{
    const TestCertificates certificates;
    const auto server = startTlsServer(certificates, certificates.serverKey());
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    for (const char* profile : {"+pa", "+py"}) {
        const ToolResult result
            = runTool(serverTestEchoscu, tlsEchoArguments(certificates, QString::fromLatin1(profile)));
        EXPECT_EQ(result.exitCode, 0) << profile << ": " << result.output.toStdString();
    }
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"Secure Test Service\" : security mode is enabled")));
}

// The rejection's PDU and the TLS close that follows reach the peer whole, though the server holds
// the connection only until the peer closes.
TEST_F(ServerTest, RejectionOverTlsReachesThePeer)
{
    const TestCertificates certificates;
    const auto server = startTlsServer(certificates, certificates.serverKey());
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    const ToolResult result = runTool(
        serverTestEchoscu, tlsEchoArguments(certificates, QStringLiteral("+pa"), QStringLiteral("OTHER_PACS")));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.output.contains(QStringLiteral("Called AE Title Not Recognized")))
        << result.output.toStdString();
}

TEST_F(ServerTest, PlainPeerOnTlsPortIsTurnedAway)
{
    const TestCertificates certificates;
    const auto server = startTlsServer(certificates, certificates.serverKey());
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    const ToolResult plain
        = runTool(serverTestEchoscu, echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
    EXPECT_NE(plain.exitCode, 0) << plain.output.toStdString();
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"Secure Test Service\" : cannot establish the association: ")));
    // The port still serves TLS peers.
    const ToolResult secure = runTool(serverTestEchoscu, tlsEchoArguments(certificates, QStringLiteral("+pa")));
    EXPECT_EQ(secure.exitCode, 0) << secure.output.toStdString();
}

// The handshake, driven by the port's poller, still asks for a certificate the server trusts: a peer
// without one, or with another, is refused there, never served, and logged; trusted ones still are.
TEST_F(ServerTest, TlsPeersWithoutATrustedCertificateAreRefused)
{
    const TestCertificates certificates;
    const auto server = startTlsServer(certificates, certificates.serverKey());
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    const QStringList trustedServer{QStringLiteral("+cf"), certificates.serverCertificate(), QStringLiteral("+pa")};
    const std::pair<const char*, QStringList> peers[] = {
        {"no certificate", QStringList{QStringLiteral("+tla")} + trustedServer},
        {"an untrusted certificate",
         QStringList{QStringLiteral("+tls"), certificates.strayKey(), certificates.strayCertificate(),
                     QStringLiteral("-pw")}
             + trustedServer},
    };
    for (const auto& [name, tls] : peers) {
        const ToolResult refused
            = runTool(serverTestEchoscu, tls + echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, m_port));
        EXPECT_NE(refused.exitCode, 0) << name << ": " << refused.output.toStdString();
    }
    const QRegularExpression failed(
        QStringLiteral("\"Secure Test Service\" : cannot establish the association: the TLS handshake with  "
                       "127\\.0\\.0\\.1  failed"));
    EXPECT_TRUE(waitUntil([&] { return counted(m_log, failed).events >= 2; }, 20000))
        << m_log.lines().join(QLatin1Char('\n')).toStdString();
    const ToolResult trusted = runTool(serverTestEchoscu, tlsEchoArguments(certificates, QStringLiteral("+pa")));
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output.toStdString();
}

// What a TLS peer sends passes the same bounds as a plain one's: a command announcing almost 4 GiB
// ends its association at once.
TEST_F(ServerTest, OversizedCommandOverTlsAbortsItsAssociation)
{
    const TestCertificates certificates;
    const auto server = startTlsServer(certificates, certificates.serverKey());
    ASSERT_TRUE(waitUntilPortTaken(m_port));
    QSslSocket socket;
    socket.setPrivateKey(certificates.clientKey());
    socket.setLocalCertificate(certificates.clientCertificate());
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    ASSERT_TRUE(socket.waitForEncrypted(10000)) << socket.errorString().toStdString();
    socket.write(rawAssociationRequest(16384));
    ASSERT_TRUE(socket.waitForReadyRead(10000));
    ASSERT_EQ(socket.read(1), QByteArray(1, '\x02'));
    socket.readAll();
    socket.write(UpperLayerBytes::command(UpperLayerBytes::implicitElement(0x0000, 0x0002, {}, 0xEFBEADDE), false));
    QElapsedTimer waited;
    waited.start();
    // Refused at once; held, it would wait for the rest until its idle time of 60 s.
    while (socket.state() == QAbstractSocket::ConnectedState && !waited.hasExpired(30000)) {
        socket.waitForReadyRead(100);
        socket.readAll();
    }
    EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("association aborted")));
    const ToolResult echo = runTool(serverTestEchoscu, tlsEchoArguments(certificates, QStringLiteral("+pa")));
    EXPECT_EQ(echo.exitCode, 0) << echo.output.toStdString();
}

TEST_F(ServerTest, TlsPortWithMismatchedKeyServesNothing)
{
    const TestCertificates certificates;
    auto server = startTlsServer(certificates, certificates.strayKey());
    ASSERT_TRUE(m_log.waitFor(QStringLiteral("This port will be disabled")));
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("private key '") + certificates.strayKey()
                              + QStringLiteral("' and certificate '") + certificates.serverCertificate()
                              + QStringLiteral("' do not match")));
    EXPECT_TRUE(m_log.waitFor(
        QStringLiteral("\"Secure Test Service\" : cannot initialize security layer; This port will be disabled")));
    server->stop();
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("\"Secure Test Service\"  stopped")));
    const ToolResult result = runTool(serverTestEchoscu, tlsEchoArguments(certificates, QStringLiteral("+pa")));
    EXPECT_NE(result.exitCode, 0);
}

// With Nagle's algorithm on at the server, every response waits for the peer's delayed ACK
// (about 44 ms here); the peer side has it off, so the time is the server's alone.
TEST_F(ServerTest, ManyCommandsOnOneAssociationDoNotWaitForDelayedAcks)
{
    const TestCertificates certificates;
    const PlainAndTlsServers servers = startPlainAndTlsServers(certificates);
    const quint16 plainPort = servers.plainPort;

    const std::pair<const char*, QStringList> runs[] = {
        {"plain", echoArguments(QStringLiteral("MODALITY"), serverTestOwnTitle, plainPort)},
        {"TLS", tlsEchoArguments(certificates, QStringLiteral("+pa"))},
    };
    for (const auto& [name, arguments] : runs) {
        QElapsedTimer timer;
        timer.start();
        const ToolResult result
            = runTool(serverTestEchoscu, QStringList{QStringLiteral("--repeat"), QStringLiteral("200")} + arguments);
        const qint64 elapsed = timer.elapsed();
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.output.toStdString();
        // Waiting for delayed acknowledgements costs at least 40 ms per command; a loaded machine
        // may be slow, but not that slow.
        EXPECT_LT(elapsed, 200 * 25) << name << ": 200 echoes took " << elapsed << " ms";
        std::cout << name << ": 200 echoes on one association in " << elapsed << " ms" << std::endl;
    }
}

}
