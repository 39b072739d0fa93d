#include "StorageCommitmentScuPeer.h"
#include "StoreServerProcess.h"

#include "support/HangingListener.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString shutdownTestOwnTitle = QStringLiteral("PACS_SHUTDOWN");
const QString shutdownTestRequesterTitle = QStringLiteral("COMMITTER");
// Far below the default retry period of a report (60 s), the association time-out (30 s) and the
// connect time-out set here.
constexpr qint64 promptMs = 5000;

// The server process with its store service on a database of either server, asked for storage
// commitment by COMMITTER.
class StorageCommitmentShutdownTest : public testing::TestWithParam<SqlDialect> {
protected:
    // A server of its own on a fresh database, which sends COMMITTER's reports to the port.
    void startServer(const QString& sandboxFolder, quint16 reportPort)
    {
        server.start(GetParam(), sandboxFolder, shutdownTestOwnTitle, {shutdownTestRequesterTitle, reportPort, 15},
                     {{QStringLiteral("regional_pacs/tcp_connection_timeout"), QStringLiteral("30000")}});
    }

    QTemporaryDir sandbox;
    StoreServerProcess server;
};

}  // namespace

// A report not delivered yet holds neither the requester's release nor the server's stop, whatever
// its attempt waits for: the stop ends it, drops the report, says so, and ends in order.
TEST_P(StorageCommitmentShutdownTest, AStopDropsAPendingReportPromptlyAndCleanly)
{
    // What the requester's receiver does.
    enum class Receiver { Away, Silent, Unreachable };
    const struct {
        const char* name;
        const char* transactionUid;
        Receiver receiver;
    } cases[] = {
        // The stop comes between two attempts.
        {"receiver away", "2.25.83.1", Receiver::Away},
        // It takes the connection and never answers: the stop comes while the association request waits.
        {"receiver silent", "2.25.83.2", Receiver::Silent},
        // Its address never answers: the stop comes during the TCP connect.
        {"address silent", "2.25.83.3", Receiver::Unreachable},
    };
    ASSERT_TRUE(sandbox.isValid());
    HangingListener unreachable;
    ASSERT_TRUE(unreachable.hanging());
    int run = 0;
    for (const auto& testCase : cases) {
        StorageCommitmentScuPeer requester{shutdownTestRequesterTitle};
        if (testCase.receiver == Receiver::Away)
            requester.stopListening();
        const quint16 reportPort = testCase.receiver == Receiver::Unreachable ? unreachable.port() : requester.port();
        ASSERT_NO_FATAL_FAILURE(startServer(sandbox.filePath(QString::number(++run)), reportPort)) << testCase.name;

        const auto request
            = StorageCommitmentScuPeer::requestDataset(testCase.transactionUid, {{UID_CTImageStorage, "2.1.1.1"}});
        ASSERT_EQ(requester.requestCommitment(server.storePort(), shutdownTestOwnTitle, *request), 0x0000)
            << testCase.name << server.process().output().toStdString();
        QElapsedTimer release;
        release.start();
        EXPECT_TRUE(requester.scu().release().good()) << testCase.name;
        EXPECT_LT(release.elapsed(), promptMs) << testCase.name;
        switch (testCase.receiver) {
        case Receiver::Away:
            ASSERT_TRUE(
                server.process().waitForOutput(QStringLiteral("N-Action: report to AETitle COMMITTER, attempt 2: ")))
                << server.process().output().toStdString();
            break;
        case Receiver::Silent:
            ASSERT_TRUE(waitUntil([&requester] { return requester.associationWaiting(); })) << testCase.name;
            break;
        case Receiver::Unreachable:
            ASSERT_TRUE(waitUntil([&unreachable] { return unreachable.waitingConnects() > 0; })) << testCase.name;
            break;
        }

        ASSERT_NO_FATAL_FAILURE(server.stopInOrder(promptMs)) << testCase.name;
        const QString output = server.process().output();
        const QString dropped = QStringLiteral(R"(\[WARN\] StoreService Module: \[\d+\] N-Action: the report of )"
                                               R"(transaction %1 to AETitle COMMITTER is dropped after \d+ attempts)")
                                    .arg(QRegularExpression::escape(QString::fromLatin1(testCase.transactionUid)));
        EXPECT_TRUE(output.contains(QRegularExpression(dropped))) << testCase.name << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("was not delivered"))) << testCase.name;
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(StorageCommitmentShutdownTest);
