#include "StorescpPeer.h"

#include "dicom/AETitle.h"
#include "dimse/AssociationUser.h"
#include "dimse/DicomAssociationPool.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString received = QStringLiteral("Association Received");
const QString released = QStringLiteral("Association Release");

// storescp stands in for the upstream archive that the pool serves, one process per association.
class AssociationPoolTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ServicesSettings::instance()->setAeTitle(QStringLiteral("PACS_POOL"), nullptr));
        RegionalPacsSettings* regional = RegionalPacsSettings::instance();
        ASSERT_TRUE(regional->loadSettings(nullptr));
        ASSERT_TRUE(regional->setAeTitle(QStringLiteral("REGIONAL"), nullptr));
        ASSERT_TRUE(regional->setAddress(QStringLiteral("127.0.0.1"), nullptr));
        ASSERT_TRUE(regional->setPort(archive.port(), nullptr));
        ASSERT_TRUE(regional->setUseTls(false, nullptr));
        ASSERT_TRUE(archive.listening());
    }

    std::unique_ptr<TestDatabase> db;
    StorescpPeer archive{QStringLiteral("REGIONAL"), {QStringLiteral("--fork")}};
};

}  // namespace

TEST_P(AssociationPoolTest, ReusesTheLastReturnedAssociationOfItsSyntaxAndClosesIdleOnesAtTheirExpiry)
{
    DicomAssociationPool pool(DicomAssociationPool::Timing{300, 20});
    pool.start();

    std::unique_ptr<AssociationUser> first = pool.getAssociation(EXS_LittleEndianExplicit);
    std::unique_ptr<AssociationUser> second = pool.getAssociation(EXS_LittleEndianExplicit);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->transferSyntax(), UID_LittleEndianExplicitTransferSyntax);
    const AssociationUser* returnedLast = second.get();
    pool.releaseAssociation(std::move(first));
    pool.releaseAssociation(std::move(second));
    ASSERT_EQ(pool.idleCount(), 2);

    std::unique_ptr<AssociationUser> reused = pool.getAssociation(EXS_LittleEndianExplicit);
    EXPECT_EQ(reused.get(), returnedLast);
    EXPECT_TRUE(pool.lastFailure().good());
    // Another syntax gets an association of its own; the idle one stays.
    std::unique_ptr<AssociationUser> implicit = pool.getAssociation(EXS_LittleEndianImplicit);
    ASSERT_TRUE(implicit);
    EXPECT_NE(implicit.get(), returnedLast);
    EXPECT_EQ(pool.idleCount(), 1);
    EXPECT_TRUE(archive.waitForCount(received, 3));

    // The reused association still carries requests.
    const Dicom::OutgoingAssociation::Outcome echo = reused->association().echo();
    EXPECT_TRUE(echo.condition.good() && echo.status == 0) << echo.condition.text();

    pool.releaseAssociation(std::move(reused));
    pool.releaseAssociation(std::move(implicit));
    EXPECT_TRUE(waitUntil([&pool] { return pool.idleCount() == 0; }));
    EXPECT_TRUE(archive.waitForCount(released, 3));
    EXPECT_EQ(archive.count(received), 3);
}

TEST_P(AssociationPoolTest, FailedConnectsAndAStoppedPoolKeepNothing)
{
    DicomAssociationPool pool(DicomAssociationPool::Timing{});
    pool.start();
    ASSERT_TRUE(RegionalPacsSettings::instance()->setPort(freeTcpPort(), nullptr));
    EXPECT_FALSE(pool.getAssociation(EXS_LittleEndianExplicit));
    EXPECT_TRUE(pool.lastFailure().bad());
    EXPECT_EQ(pool.idleCount(), 0);

    ASSERT_TRUE(RegionalPacsSettings::instance()->setPort(archive.port(), nullptr));
    std::unique_ptr<AssociationUser> held = pool.getAssociation(EXS_LittleEndianExplicit);
    ASSERT_TRUE(held);
    pool.stop();
    EXPECT_FALSE(pool.getAssociation(EXS_LittleEndianExplicit));
    // Given back after the stop, it is closed instead of kept.
    pool.releaseAssociation(std::move(held));
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_TRUE(archive.waitForCount(released, 1));
}

TEST_P(AssociationPoolTest, EchoTellsAnAnsweringPeerFromAnAbsentOne)
{
    AETitle peer(QStringLiteral("REGIONAL"));
    peer.address = QStringLiteral("127.0.0.1");
    peer.port = archive.port();
    const AssociationUser::EchoResult answered = AssociationUser::echo(peer, 3);
    EXPECT_TRUE(answered.answered);
    EXPECT_EQ(answered.message, QStringLiteral("Success"));
    // All SOP classes the server may send are proposed, the peer accepting only some of them.
    EXPECT_EQ(AssociationUser::proposedSopClasses().size(), 118u);

    peer.port = freeTcpPort();
    const AssociationUser::EchoResult absent = AssociationUser::echo(peer, 3);
    EXPECT_FALSE(absent.answered);
    EXPECT_FALSE(absent.message.isEmpty());
}

INSTANTIATE_FOR_BOTH_DIALECTS(AssociationPoolTest);
