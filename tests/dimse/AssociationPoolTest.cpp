#include "StorescpPeer.h"

#include "dicom/records/AETitle.h"
#include "dimse/AssociationUser.h"
#include "dimse/DicomAssociationPool.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/HangingListener.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <future>
#include <memory>

namespace {

const QString received = QStringLiteral("Association Received");
const QString released = QStringLiteral("Association Release");

// storescp stands in for the regional archive that the pool serves, one process per association.
class AssociationPoolTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
        ASSERT_TRUE(ServicesSettings::instance()->setAeTitle(QStringLiteral("PACS_POOL")));
        RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
        ASSERT_TRUE(regional->loadSettings());
        ASSERT_TRUE(regional->setAeTitle(QStringLiteral("REGIONAL")));
        ASSERT_TRUE(regional->setAddress(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(regional->setPort(archive.port()));
        ASSERT_TRUE(regional->setUseTls(false));
        ASSERT_TRUE(archive.listening());
    }

    std::unique_ptr<TestDatabase> db;
    StorescpPeer archive{QStringLiteral("REGIONAL"), {QStringLiteral("--fork")}};
};

}  // namespace

TEST_P(AssociationPoolTest, ReusesTheLastReturnedAssociationOfItsSyntaxAndClosesIdleOnesAtTheirExpiry)
{
    // Idle associations expire after 2 s: long enough that the one kept idle below outlives opening
    // another on a loaded machine, short enough to watch the expiry.
    DicomAssociationPool pool(DicomAssociationPool::Timing{2000, 20});
    pool.start();

    std::unique_ptr<AssociationUser> first = pool.getAssociation(EXS_LittleEndianExplicit).association;
    std::unique_ptr<AssociationUser> second = pool.getAssociation(EXS_LittleEndianExplicit).association;
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->transferSyntax(), UID_LittleEndianExplicitTransferSyntax);
    const AssociationUser* returnedLast = second.get();
    pool.releaseAssociation(std::move(first));
    pool.releaseAssociation(std::move(second));
    ASSERT_EQ(pool.idleCount(), 2);

    DicomAssociationPool::Acquired acquired = pool.getAssociation(EXS_LittleEndianExplicit);
    EXPECT_TRUE(acquired.failure.good());
    std::unique_ptr<AssociationUser> reused = std::move(acquired.association);
    EXPECT_EQ(reused.get(), returnedLast);
    // Another syntax gets an association of its own; the idle one stays.
    std::unique_ptr<AssociationUser> implicit = pool.getAssociation(EXS_LittleEndianImplicit).association;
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
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setPort(freeTcpPort()));
    const DicomAssociationPool::Acquired refused = pool.getAssociation(EXS_LittleEndianExplicit);
    EXPECT_FALSE(refused.association);
    EXPECT_TRUE(refused.failure.bad());
    EXPECT_EQ(pool.idleCount(), 0);

    ASSERT_TRUE(RegionalArchiveSettings::instance()->setPort(archive.port()));
    std::unique_ptr<AssociationUser> held = pool.getAssociation(EXS_LittleEndianExplicit).association;
    ASSERT_TRUE(held);
    pool.stop();
    EXPECT_FALSE(pool.getAssociation(EXS_LittleEndianExplicit).association);
    // Given back after the stop, it is closed instead of kept.
    pool.releaseAssociation(std::move(held));
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_TRUE(archive.waitForCount(released, 1));
}

// Associations opened with settings an administrator has since changed are closed, whether they
// lie idle in the pool or come back from a caller, so that nothing goes to the old archive.
TEST_P(AssociationPoolTest, AssociationsOpenedWithChangedSettingsAreRetired)
{
    DicomAssociationPool pool(DicomAssociationPool::Timing{});
    pool.start();
    std::unique_ptr<AssociationUser> idle = pool.getAssociation(EXS_LittleEndianExplicit).association;
    std::unique_ptr<AssociationUser> held = pool.getAssociation(EXS_LittleEndianImplicit).association;
    ASSERT_TRUE(idle && held);
    pool.releaseAssociation(std::move(idle));
    ASSERT_EQ(pool.idleCount(), 1);

    StorescpPeer moved{QStringLiteral("MOVED"), {QStringLiteral("--fork")}};
    ASSERT_TRUE(moved.listening());
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setAeTitle(QStringLiteral("MOVED")));
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setPort(moved.port()));
    pool.releaseAssociation(std::move(held));
    EXPECT_EQ(pool.idleCount(), 1) << "given back after the change, it is closed";
    std::unique_ptr<AssociationUser> fresh = pool.getAssociation(EXS_LittleEndianExplicit).association;
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->peer().port, moved.port());
    EXPECT_EQ(pool.idleCount(), 0) << "the idle one to the old archive is retired";
    EXPECT_TRUE(archive.waitForCount(released, 2));
    EXPECT_TRUE(moved.waitForCount(received, 1));
    pool.releaseAssociation(std::move(fresh));
    EXPECT_EQ(pool.idleCount(), 1);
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

TEST_P(AssociationPoolTest, APeerThatNeverAnswersTheConnectFailsAtTheTcpTimeout)
{
    HangingListener silent;
    ASSERT_TRUE(silent.hanging());
    RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
    ASSERT_TRUE(regional->setDcmConnectionTimeout(60000));
    AETitle peer(QStringLiteral("SILENT"));
    peer.address = QStringLiteral("127.0.0.1");
    peer.port = silent.port();
    // Milliseconds rounded up to whole seconds; the echo's own time-out covers only the answer. A
    // time-out longer than one try of the connect is waited out whole.
    for (const int timeoutMs : {1000, 1500, 3000}) {
        ASSERT_TRUE(regional->setTcpConnectionTimeout(timeoutMs));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(AssociationUser::echo(peer, 60).answered);
        EXPECT_GE(clock.elapsed(), timeoutMs - 100) << timeoutMs;
        EXPECT_LT(clock.elapsed(), AssociationUser::secondsRoundedUp(timeoutMs) * 1000 + 1500) << timeoutMs;
    }
}

TEST_P(AssociationPoolTest, AHangingConnectHoldsUpOnlyItsCaller)
{
    DicomAssociationPool pool(DicomAssociationPool::Timing{});
    pool.start();
    pool.releaseAssociation(pool.getAssociation(EXS_LittleEndianExplicit).association);
    ASSERT_EQ(pool.idleCount(), 1);

    HangingListener silent;
    ASSERT_TRUE(silent.hanging());
    RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
    // Long enough that the steps below, slow on a starved machine, end before the connect's time-out.
    const int connectTimeoutMs = 10000;
    ASSERT_TRUE(regional->setTcpConnectionTimeout(connectTimeoutMs));
    ASSERT_TRUE(regional->setPort(silent.port()));
    QElapsedTimer clock;
    clock.start();
    std::future<DicomAssociationPool::Acquired> hanging
        = std::async(std::launch::async, [&pool] { return pool.getAssociation(EXS_LittleEndianImplicit); });
    ASSERT_TRUE(waitUntil([&silent] { return silent.waitingConnects() == 1; }));
    // The settings name the archive again, so its idle association is current once more.
    ASSERT_TRUE(regional->setPort(archive.port()));

    // Meanwhile the idle association is handed out and taken back at once.
    std::unique_ptr<AssociationUser> idle = pool.getAssociation(EXS_LittleEndianExplicit).association;
    ASSERT_TRUE(idle);
    pool.releaseAssociation(std::move(idle));
    EXPECT_EQ(pool.idleCount(), 1);
    EXPECT_EQ(hanging.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    const DicomAssociationPool::Acquired failed = hanging.get();
    EXPECT_FALSE(failed.association);
    EXPECT_TRUE(failed.failure.bad());
    EXPECT_LT(clock.elapsed(), connectTimeoutMs + 3000);
}

INSTANTIATE_FOR_BOTH_DIALECTS(AssociationPoolTest);
