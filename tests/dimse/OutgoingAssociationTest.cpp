#include "DcmtkTool.h"
#include "TestCertificates.h"
#include "TestScu.h"

#include "dimse/OutgoingAssociation.h"
#include "support/FreePort.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmtls/tlscond.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <vector>

namespace {

using Dicom::OutgoingAssociation;

const QString outgoingAssociationTestPeerTitle = QStringLiteral("PEER");

// DCMTK's storescp as the peer, answering C-ECHO on a free loopback port until the test ends.
class OutgoingAssociationTest : public testing::Test {
protected:
    void startPeer(const QStringList& options = {})
    {
        m_port = freeTcpPort();
        m_peer.start(
            QStringLiteral("storescp"),
            options + QStringList{QStringLiteral("-aet"), outgoingAssociationTestPeerTitle, QString::number(m_port)});
        ASSERT_TRUE(waitUntilPortTaken(m_port));
    }

    OutgoingAssociation::Request request() const
    {
        OutgoingAssociation::Request request;
        request.callingAeTitle = QStringLiteral("SCU");
        request.calledAeTitle = outgoingAssociationTestPeerTitle;
        request.host = QStringLiteral("127.0.0.1");
        request.port = m_port;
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
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
        const int socket = entry.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET
            && ntohs(peer.sin_port) == port)
            sockets.push_back(socket);
    }
    return sockets;
}

int outgoingAssociationTestNoDelayOption(int socket)
{
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

// The association's own connection has Nagle's algorithm off.
void expectOneConnectionWithoutDelay(quint16 port)
{
    const std::vector<int> sockets = connectionsTo(port);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(outgoingAssociationTestNoDelayOption(sockets.front()), 1);
}

}

TEST_F(OutgoingAssociationTest, EchoesWithNagleOffAndEndsOnceWithARelease)
{
    startPeer();
    OutgoingAssociation association;
    ASSERT_TRUE(association.open(request()).good());
    expectOneConnectionWithoutDelay(m_port);
    EXPECT_EQ(association.acceptedTransferSyntax(UID_VerificationSOPClass), UID_LittleEndianImplicitTransferSyntax);
    EXPECT_EQ(association.acceptedContext(UID_FINDStudyRootQueryRetrieveInformationModel), 0);
    expectEchoAnswered(association);

    EXPECT_TRUE(association.release().good());
    EXPECT_FALSE(association.isOpen());
    EXPECT_EQ(association.get(), nullptr);
    EXPECT_TRUE(connectionsTo(m_port).empty());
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
    DcmDataset identifier;
    EXPECT_EQ(association.find(UID_FINDStudyRootQueryRetrieveInformationModel, identifier).condition,
              DIMSE_ILLEGALASSOCIATION);
}

TEST_F(OutgoingAssociationTest, PeerThatNeverAnswersFailsTheRequestAtItsTimeout)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    m_port = silent.serverPort();
    OutgoingAssociation::Request silentRequest = request();
    silentRequest.timeoutSeconds = 1;
    OutgoingAssociation association;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(association.open(silentRequest).bad());
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(association.isOpen());
}

TEST_F(OutgoingAssociationTest, EchoOverTls)
{
    const TestCertificates certificates;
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
