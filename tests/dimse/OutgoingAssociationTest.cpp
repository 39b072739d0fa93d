/*
 * Exercises an outgoing association against real peers on loopback: DCMTK's storescp for those
 * that answer, and bare listeners for those that stay silent. A test starts its peer or sets the
 * port first, then builds its request from the fixture and opens the association. Besides the
 * returned conditions, the tests look at the process's own descriptors, which shows whether a
 * connection was really closed and how its socket is set. Cancels are tried by running the
 * blocking call on a second thread.
 */
#include "DcmtkTool.h"
#include "TestCertificates.h"
#include "TestScu.h"

#include "dimse/ConnectionCancel.h"
#include "dimse/OutgoingAssociation.h"
#include "support/FreePort.h"
#include "support/HangingListener.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmtls/tlscond.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

namespace {

using Dicom::OutgoingAssociation;

const QString outgoingAssociationTestPeerTitle = QStringLiteral("PEER");

// DCMTK's storescp as the peer, answering C-ECHO on a free loopback port until the test ends.
class OutgoingAssociationTest : public testing::Test {
protected:
    void startPeer(const QStringList& options = {})
    {
        // The port is only picked here and bound later by storescp, so the wait below keeps a test
        // from connecting before the peer listens.
        m_port = freeTcpPort();
        m_peer.start(
            QStringLiteral("storescp"),
            options + QStringList{QStringLiteral("-aet"), outgoingAssociationTestPeerTitle, QString::number(m_port)});
        ASSERT_TRUE(waitUntilPortTaken(m_port));
    }

    // Takes the port as it is at the time of the call, so startPeer() or an assignment to m_port
    // has to come first. Tests change the returned copy for time-outs, TLS or further contexts.
    OutgoingAssociation::Request request() const
    {
        OutgoingAssociation::Request request;
        request.callingAeTitle = QStringLiteral("SCU");
        request.calledAeTitle = outgoingAssociationTestPeerTitle;
        request.host = QStringLiteral("127.0.0.1");
        request.port = m_port;
        // Verification alone, with a single transfer syntax, leaves the peer no choice: the tests
        // know which syntax must be accepted.
        request.contexts = {{UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}};
        return request;
    }

    ToolBatch m_peer;
    quint16 m_port = 0;
};

// The sockets of this process connected to the loopback port.
std::vector<int> connectionsTo(quint16 port)
{
    std::vector<int> sockets;
    // Entries are named by descriptor number. They are links, and a socket's link points to no
    // real file, which is why the System filter is needed to list it.
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
        const int socket = entry.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        // getpeername fails for anything that is not a connected socket, which drops files, pipes
        // and listeners. A socket accepted on this port is not counted either, as its peer has the
        // client's port.
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET
            && ntohs(peer.sin_port) == port)
            sockets.push_back(socket);
    }
    return sockets;
}

int outgoingAssociationTestNoDelayOption(int socket)
{
    // A failed read leaves 0, which the callers' expectation of 1 then reports.
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

// The association's own connection has Nagle's algorithm off.
void expectOneConnectionWithoutDelay(quint16 port)
{
    const std::vector<int> sockets = connectionsTo(port);
    // Must stop here on a mismatch, since front() of an empty vector is undefined.
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(outgoingAssociationTestNoDelayOption(sockets.front()), 1);
}

// Runs the work on a thread of its own, cancels it once it is under way, and expects it to fail
// soon after.
void expectCancelEndsIt(const char* name, Dicom::ConnectionCancel& cancel, const std::function<OFCondition()>& work,
                        const std::function<bool()>& underWay)
{
    // The async policy forces a real thread; a deferred call would not start before get(), and
    // underWay would never come true. If an assertion below returns early, the future's destructor
    // still waits for the work, so what it refers to outlives it.
    std::future<OFCondition> running = std::async(std::launch::async, work);
    ASSERT_TRUE(waitUntil(underWay)) << name;
    // Started only once the work is under way, so the time measured is that of the cancel and not
    // of getting there.
    QElapsedTimer clock;
    clock.start();
    cancel.cancel();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    EXPECT_TRUE(running.get().bad()) << name;
    // Far below the time-outs of 30 s; a connect ends with its try.
    EXPECT_LT(clock.elapsed(), (OutgoingAssociation::connectTrySeconds + 3) * 1000) << name;
}

}

TEST_F(OutgoingAssociationTest, EchoesWithNagleOffAndEndsOnceWithARelease)
{
    startPeer();
    OutgoingAssociation association;
    ASSERT_TRUE(association.open(request()).good());
    expectOneConnectionWithoutDelay(m_port);
    EXPECT_EQ(association.acceptedTransferSyntax(UID_VerificationSOPClass), UID_LittleEndianImplicitTransferSyntax);
    // This class was never proposed. Valid presentation context IDs are odd numbers from 1 to 255,
    // so 0 can stand for "none".
    EXPECT_EQ(association.acceptedContext(UID_FINDStudyRootQueryRetrieveInformationModel), 0);
    expectEchoAnswered(association);

    EXPECT_TRUE(association.release().good());
    EXPECT_FALSE(association.isOpen());
    EXPECT_EQ(association.get(), nullptr);
    EXPECT_TRUE(connectionsTo(m_port).empty());
    // Releasing again with nothing open is no error, whereas a request such as the echo below is
    // refused.
    EXPECT_TRUE(association.release().good());
    EXPECT_EQ(association.echo().condition, DIMSE_ILLEGALASSOCIATION);
}

TEST_F(OutgoingAssociationTest, MovedAssociationStaysOpenInItsNewOwner)
{
    // Two associations at once: one peer process each.
    startPeer({QStringLiteral("--fork")});
    OutgoingAssociation first;
    ASSERT_TRUE(first.open(request()).good());
    OutgoingAssociation second(std::move(first));
    EXPECT_FALSE(first.isOpen());
    expectEchoAnswered(second);

    OutgoingAssociation third;
    ASSERT_TRUE(third.open(request()).good());
    // The association third held ends as it takes over second's.
    third = std::move(second);
    EXPECT_FALSE(second.isOpen());
    // Two here would mean that the assignment dropped third's former association without closing
    // its connection.
    EXPECT_EQ(connectionsTo(m_port).size(), 1u);
    expectEchoAnswered(third);
}

TEST_F(OutgoingAssociationTest, RefusedRequestLeavesNothingOpen)
{
    startPeer({QStringLiteral("--refuse")});
    OutgoingAssociation association;
    EXPECT_EQ(association.open(request()), DUL_ASSOCIATIONREJECTED);
    EXPECT_FALSE(association.isOpen());
    EXPECT_EQ(association.get(), nullptr);
    EXPECT_TRUE(connectionsTo(m_port).empty());
    // May stay empty: with no association open, the query fails before it could matter.
    DcmDataset identifier;
    EXPECT_EQ(association.find(UID_FINDStudyRootQueryRetrieveInformationModel, identifier).condition,
              DIMSE_ILLEGALASSOCIATION);
}

TEST_F(OutgoingAssociationTest, PeerThatNeverAnswersFailsTheRequestAtItsTimeout)
{
    // Nothing accepts on this listener, yet the system completes the TCP connect from its backlog.
    // The connect therefore succeeds and what runs out is the wait for the association's answer.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    m_port = silent.serverPort();
    OutgoingAssociation::Request silentRequest = request();
    silentRequest.timeoutSeconds = 1;
    OutgoingAssociation association;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(association.open(silentRequest).bad());
    // Generous against the 1 second asked for, to allow for a slow machine.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(association.isOpen());
}

// A cancel from another thread ends whatever an association waits for: its TCP connect (within a
// try), the peer's answer to its request or to its TLS handshake, a response. Once cancelled,
// nothing more is requested.
TEST_F(OutgoingAssociationTest, ACancelEndsEveryWaitForThePeer)
{
    {
        HangingListener unreachable;
        ASSERT_TRUE(unreachable.hanging());
        m_port = unreachable.port();
        Dicom::ConnectionCancel cancel;
        OutgoingAssociation::Request connecting = request();
        // Long enough that only the cancel can end the connect within the bound
        // expectCancelEndsIt() sets.
        connecting.connectTimeoutSeconds = 30;
        connecting.cancel = &cancel;
        OutgoingAssociation association;
        expectCancelEndsIt(
            "connect", cancel, [&] { return association.open(connecting); },
            [&unreachable] { return unreachable.waitingConnects() > 0; });
    }
    const TestCertificates certificates;
    for (const bool tls : {false, true}) {
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        m_port = silent.serverPort();
        // A cancel stays in force for later requests, as the end of this test checks, so each case
        // needs one of its own.
        Dicom::ConnectionCancel cancel;
        OutgoingAssociation::Request waiting = request();
        waiting.timeoutSeconds = 30;
        waiting.cancel = &cancel;
        if (tls)
            waiting.tls = OutgoingAssociation::Tls{
                certificates.clientKey(), certificates.clientCertificate(), {certificates.serverCertificate()}};
        OutgoingAssociation association;
        // A pending connection shows that the TCP connect is done, so the cancel meets the wait
        // for the peer's first answer: to the handshake with TLS, to the association request
        // without.
        expectCancelEndsIt(
            tls ? "TLS handshake" : "association request", cancel, [&] { return association.open(waiting); },
            [&silent] { return silent.hasPendingConnections(); });
    }
    {
        QTemporaryDir stored;
        ASSERT_TRUE(stored.isValid());
        // Each object is answered half a minute late.
        startPeer({QStringLiteral("--sleep-during"), QStringLiteral("30"), QStringLiteral("-od"), stored.path()});
        Dicom::ConnectionCancel cancel;
        OutgoingAssociation::Request storing = request();
        // Added to the verification context, as an object can only be sent in a context for its
        // own SOP class.
        storing.contexts.push_back({UID_CTImageStorage, {UID_LittleEndianImplicitTransferSyntax}});
        storing.cancel = &cancel;
        OutgoingAssociation association;
        ASSERT_TRUE(association.open(storing).good());
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        dataset.putAndInsertString(DCM_SOPInstanceUID, "2.25.85.1");
        OutgoingAssociation::StoreItem item{UID_CTImageStorage, "2.25.85.1", &dataset};
        // Atomic because the callback sets it on the worker thread while this thread polls it.
        std::atomic<bool> sent{false};
        expectCancelEndsIt(
            "response", cancel, [&] { return association.store(item, [&sent] { sent = true; }).condition; },
            [&sent] { return sent.load(); });

        // Reuses the cancelled request while the peer process is still there: the open has to fail
        // at once, not after a time-out.
        OutgoingAssociation later;
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(later.open(storing).bad());
        EXPECT_LT(clock.elapsed(), 1000);
    }
}

TEST_F(OutgoingAssociationTest, EchoOverTls)
{
    const TestCertificates certificates;
    // Each side is given the other's certificate: the peer after +cf, the association in the last
    // member of its Tls.
    startPeer({QStringLiteral("+tls"), certificates.serverKey(), certificates.serverCertificate(),
               QStringLiteral("-pw"), QStringLiteral("+pa"), QStringLiteral("+cf"), certificates.clientCertificate()});
    OutgoingAssociation::Request secure = request();
    secure.tls = OutgoingAssociation::Tls{
        certificates.clientKey(), certificates.clientCertificate(), {certificates.serverCertificate()}};
    OutgoingAssociation association;
    ASSERT_TRUE(association.open(secure).good());
    expectOneConnectionWithoutDelay(m_port);
    expectEchoAnswered(association);
}

// No peer is started and the port stays 0. The exact condition matters: it shows that the open
// failed on the mismatched key and not on a connect.
TEST_F(OutgoingAssociationTest, TlsWithAKeyThatIsNotTheCertificatesRequestsNothing)
{
    const TestCertificates certificates;
    OutgoingAssociation::Request secure = request();
    secure.tls = OutgoingAssociation::Tls{
        certificates.strayKey(), certificates.clientCertificate(), {certificates.serverCertificate()}};
    OutgoingAssociation association;
    EXPECT_EQ(association.open(secure), DCMTLS_EC_FailedToCreateTLSTransportLayer);
    EXPECT_FALSE(association.isOpen());
}
