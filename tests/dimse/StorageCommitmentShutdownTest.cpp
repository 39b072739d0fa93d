#include "StorageCommitmentScuPeer.h"

#include "support/FreePort.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

const QString shutdownTestOwnTitle = QStringLiteral("PACS_SHUTDOWN");
const QString shutdownTestRequesterTitle = QStringLiteral("COMMITTER");
// Far below the default retry period of a report, 60 s.
constexpr qint64 promptMs = 5000;

// The server process with its store service on a database of either server, asked for storage
// commitment by COMMITTER, a requester whose receiver is away.
class StorageCommitmentShutdownTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
        storePort = freeTcpPort();
        const QList<QPair<QString, QString>> settings{
            {QStringLiteral("LoggingsSettings/log-level"), QStringLiteral("INFO")},
            {QStringLiteral("LoggingsSettings/dir-path"), sandbox.filePath(QStringLiteral("logs"))},
            {QStringLiteral("HttpServiceSettings/http-port"), QString::number(freeTcpPort())},
            {QStringLiteral("dicom/temporary_folder"), sandbox.filePath(QStringLiteral("tmp"))},
            {QStringLiteral("dicom/ae_title"), shutdownTestOwnTitle},
            {QStringLiteral("dicom/store_service/unsecure/enabled"), QStringLiteral("true")},
            {QStringLiteral("dicom/store_service/unsecure/port"), QString::number(storePort)},
        };
        for (const auto& setting : settings)
            db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"),
                     {setting.first, setting.second});
        db->exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) "
                                "VALUES (?, 'requester', '127.0.0.1', ?, 15, 1)"),
                 {shutdownTestRequesterTitle, requester.port()});
        requester.stopListening();
        server = std::make_unique<ServerProcess>(sandbox.filePath(QStringLiteral("sandbox")));
        server->start();
        ASSERT_TRUE(server->waitForOutput(
            QStringLiteral("Successfully started service class StoreService on port %1").arg(storePort)))
            << server->output().toStdString();
        // The listener opens the port on a thread of its own, just after that line.
        ASSERT_TRUE(waitUntilPortTaken(storePort));
    }

    void TearDown() override
    {
        if (server && server->isRunning()) {
            server->sendSignal(SIGKILL);
            server->waitForExit();
        }
    }

    QTemporaryDir sandbox;
    std::unique_ptr<TestDatabase> db;
    StorageCommitmentScuPeer requester{shutdownTestRequesterTitle};
    std::unique_ptr<ServerProcess> server;
    quint16 storePort = 0;
};

}  // namespace

// The retry of an undelivered report holds neither the requester's release nor the server's stop:
// the stop drops it, says so, and ends in order.
TEST_P(StorageCommitmentShutdownTest, AStopDropsAPendingReportPromptlyAndCleanly)
{
    const auto request = StorageCommitmentScuPeer::requestDataset("2.25.83.1", {{UID_CTImageStorage, "2.1.1.1"}});
    ASSERT_EQ(requester.requestCommitment(storePort, shutdownTestOwnTitle, *request), 0x0000)
        << server->output().toStdString();
    QElapsedTimer release;
    release.start();
    EXPECT_TRUE(requester.scu().release().good());
    EXPECT_LT(release.elapsed(), promptMs);
    ASSERT_TRUE(server->waitForOutput(QStringLiteral("N-Action: report to AETitle COMMITTER, attempt 2: ")))
        << server->output().toStdString();

    QElapsedTimer stop;
    stop.start();
    server->sendSignal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_LT(stop.elapsed(), promptMs);
    EXPECT_EQ(server->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server->exitCode(), 0);
    const QString output = server->output();
    EXPECT_TRUE(output.contains(QRegularExpression(QStringLiteral(
        R"(\[WARN\] StoreService Module: \[\d+\] N-Action: the report of transaction 2\.25\.83\.1 to AETitle )"
        R"(COMMITTER is dropped after \d+ attempts)"))))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("was not delivered")));
    EXPECT_TRUE(output.contains(QStringLiteral("Shutting down the server")));
}

INSTANTIATE_FOR_BOTH_DIALECTS(StorageCommitmentShutdownTest);
