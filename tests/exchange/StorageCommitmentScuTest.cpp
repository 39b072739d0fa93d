/*
 * Runs the storage commitment client against a peer on the loopback address and checks both its
 * outcome and how long it blocks. The fixture brings up a database and a store service, then
 * points the regional archive settings at the peer's title and address. Each case starts a peer
 * with another way of reporting, enters its port in the settings and times one execute() call. The
 * client shares the service's commitments, through which a report received by the service reaches
 * the waiting call.
 */
#include "CommitmentScpPeer.h"

#include "dimse/StoreServiceSetup.h"

#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "exchange/StorageCommitmentSCU.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString storageCommitmentScuTestOwnTitle = QStringLiteral("PACS_LOCAL");
const QString storageCommitmentScuTestUpstreamTitle = QStringLiteral("UPSTREAM");
constexpr int intervalMs = 3000;
// Room for a slow machine on top of the waits the client may make.
constexpr qint64 slackMs = 4000;

// The store service on a test database of either server, which takes the reports that come on
// associations of their own; the regional archive is a commitment peer started by each case.
class StorageCommitmentScuTest : public testing::TestWithParam<SqlDialect> {
protected:
    // A fatal failure in here keeps the test body from running, so the cases can rely on a
    // listening service and complete settings, apart from the archive's port.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20);
        ASSERT_NO_FATAL_FAILURE(
            prepareStoreService(*db, storageCommitmentScuTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
                                dir.filePath(QStringLiteral("store")), QStringLiteral("CLIENT"), AERights::Store));
        port = freeTcpPort();
        peers.reload();
        service = std::make_unique<RunningStoreService>(port, peers);
        ASSERT_TRUE(service->listening());
        RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
        ASSERT_TRUE(regional->setAeTitle(storageCommitmentScuTestUpstreamTitle));
        ASSERT_TRUE(regional->setAddress(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(regional->setStorageCommitmentInterval(intervalMs));
        ASSERT_TRUE(regional->setDcmConnectionTimeout(intervalMs));
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    // Declared after the directory, the database and the peers, so it is destroyed before them.
    std::unique_ptr<RunningStoreService> service;
    quint16 port = 0;
};

}  // namespace

TEST_P(StorageCommitmentScuTest, OutcomeFollowsTheReportAndTheWaitNeverPassesTheInterval)
{
    using Reporting = CommitmentScpPeer::Reporting;
    const struct {
        const char* name;
        Reporting reporting;
        bool committed;
        // Whether the client waits out the whole interval.
        bool waitsTheInterval;
    } cases[] = {
        {"all committed", Reporting::AllCommitted, true, false},
        {"partly committed", Reporting::Partial, false, false},
        {"reported on the request's association", Reporting::OnRequestAssociation, true, false},
        {"never reported", Reporting::Never, false, true},
    };
    const QMap<QString, QString> instances{{QStringLiteral("1.2.826.0.1.3680043.9.1.1"), UID_CTImageStorage},
                                           {QStringLiteral("1.2.826.0.1.3680043.9.1.2"), UID_CTImageStorage},
                                           {QStringLiteral("1.2.826.0.1.3680043.9.1.3"), UID_MRImageStorage}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CommitmentScpPeer peer(storageCommitmentScuTestUpstreamTitle, testCase.reporting,
                               {port, storageCommitmentScuTestOwnTitle, storageCommitmentScuTestUpstreamTitle});
        ASSERT_TRUE(peer.listening());
        // The port is known only once the peer listens, and it must be set before peerRecord() is
        // read below, or the client would call the previous case's peer.
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setPort(peer.port()));

        QElapsedTimer clock;
        clock.start();
        StorageCommitmentSCU scu(RegionalArchiveSettings::instance()->peerRecord(), service->commitments());
        const OFCondition condition = scu.execute(instances);
        const qint64 elapsed = clock.elapsed();

        // A partial commitment is a failure too, although its report arrives early; it differs
        // from "never reported" only in the time taken.
        EXPECT_EQ(condition.good(), testCase.committed) << condition.text();
        // The upper bound is 3000 + 4000 = 7000 ms. The case without a report must land between
        // 3000 and 7000 ms, the others below 3000 ms.
        EXPECT_LT(elapsed, intervalMs + slackMs);
        if (testCase.waitsTheInterval)
            EXPECT_GE(elapsed, intervalMs);
        else
            EXPECT_LT(elapsed, intervalMs);
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(StorageCommitmentScuTest);
