#include "support/FreePort.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

#include "db/ScheduleItem.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using Type = ScheduleItem::TaskType;

const QString collectLine = QStringLiteral("MaintenanceWorker: collect ");
const QString workerThreadsLine = QStringLiteral("MaintenanceWorker: threads for processing tasks: ");
const QString toolsTitle = QStringLiteral("LOCAL_SCU");

// A server process on a database of its own with the maintenance intervals cut short, watched
// through its console log (TRACE).
class MaintenanceServerTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(QDir().mkpath(storage()));
        ASSERT_TRUE(QDir().mkpath(temporaryFolder()));
        setSetting(QStringLiteral("LoggingsSettings/log-level"), QStringLiteral("TRACE"));
        setSetting(QStringLiteral("LoggingsSettings/dir-path"), sandbox.filePath(QStringLiteral("logs")));
        setSetting(QStringLiteral("HttpServiceSettings/http-port"), QString::number(freeTcpPort()));
        setSetting(QStringLiteral("dicom/temporary_folder"), temporaryFolder());
        setSetting(QStringLiteral("workers/delay"), QStringLiteral("200"));
        db->exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
                 {storage(), 1000000});
        db->exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) "
                                "VALUES (?, 'tools', '127.0.0.1', 11113, 15, 1)"),
                 {toolsTitle});
    }

    void TearDown() override
    {
        if (server && server->isRunning()) {
            server->sendSignal(SIGKILL);
            server->waitForExit();
        }
    }

    QString storage() const { return sandbox.filePath(QStringLiteral("store")); }
    QString temporaryFolder() const { return sandbox.filePath(QStringLiteral("tmp")); }

    void setSetting(const QString& key, const QString& value) const
    {
        db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value});
    }

    // A window of the type over every whole day of the week, so the hour of the run never matters.
    void scheduleAllWeek(Type type) const
    {
        for (int day = 0; day < 7; ++day)
            db->exec(QStringLiteral("INSERT INTO TASKS_SCHEDULE (TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME) "
                                    "VALUES (?, ?, ?, ?)"),
                     {int(type), day, QTime(0, 0), QTime(23, 59, 59)});
    }

    void startServer(bool storeService)
    {
        storePort = freeTcpPort();
        setSetting(QStringLiteral("dicom/store_service/unsecure/enabled"),
                   storeService ? QStringLiteral("true") : QStringLiteral("false"));
        setSetting(QStringLiteral("dicom/store_service/unsecure/port"), QString::number(storePort));
        server = std::make_unique<ServerProcess>(sandbox.filePath(QStringLiteral("sandbox")));
        server->start();
        ASSERT_TRUE(server->waitForOutput(QStringLiteral("Successfully started service class HttpService")))
            << server->output().toStdString();
    }

    void stopCleanly() const
    {
        server->sendSignal(SIGTERM);
        ASSERT_TRUE(server->waitForExit());
        EXPECT_EQ(server->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server->exitCode(), 0);
        const QString output = server->output();
        EXPECT_TRUE(output.contains(QStringLiteral("Shutting down the server")));
        EXPECT_FALSE(output.contains(QStringLiteral("QThread: Destroyed while thread")));
        EXPECT_FALSE(output.contains(QStringLiteral("did not stop in time")));
    }

    // What follows "collect <count> number " in each of the worker's batch lines, in order.
    QStringList collectedBatches() const
    {
        QStringList batches;
        const QRegularExpression batch(QStringLiteral("MaintenanceWorker: collect (\\d+) number (.*)$"),
                                       QRegularExpression::MultilineOption);
        QRegularExpressionMatchIterator matches = batch.globalMatch(server->output());
        while (matches.hasNext())
            batches << matches.next().captured(2);
        return batches;
    }

    QTemporaryDir sandbox;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ServerProcess> server;
    quint16 storePort = 0;
};

}  // namespace

TEST_P(MaintenanceServerTest, ScheduledTypesAreCollectedInTheAnnouncedOrderOnEveryTick)
{
    // Every gate open; the index is empty, so every batch is empty and every tick collects again.
    setSetting(QStringLiteral("regional_pacs/enabled"), QStringLiteral("true"));
    setSetting(QStringLiteral("archiving/compression/level"), QStringLiteral("1"));
    setSetting(QStringLiteral("archiving/autoremove/store_days"), QStringLiteral("1"));
    for (Type type : {Type::UpdateDatabase, Type::Compression, Type::Remove, Type::Upload})
        scheduleAllWeek(type);
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_TRUE(server->waitForOutput(QStringLiteral("number of update database tasks"), 30000, 3))
        << server->output().toStdString();
    EXPECT_TRUE(server->output().contains(workerThreadsLine + QStringLiteral("1")));

    const QStringList tick{QStringLiteral("of upload tasks"), QStringLiteral("of remove tasks"),
                           QStringLiteral("of compression tasks"), QStringLiteral("of update database tasks")};
    const QStringList batches = collectedBatches();
    ASSERT_GE(batches.size(), 3 * tick.size());
    for (int i = 0; i < 3 * tick.size(); ++i)
        EXPECT_EQ(batches[i], tick[i % tick.size()]) << "batch " << i;
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

TEST_P(MaintenanceServerTest, MaintenanceRunsOnlyBesideAStoreService)
{
    scheduleAllWeek(Type::UpdateDatabase);
    ASSERT_NO_FATAL_FAILURE(startServer(false));
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
    // The services started before the stop was handled: a worker would have been built by then.
    EXPECT_FALSE(server->output().contains(workerThreadsLine));
    EXPECT_FALSE(server->output().contains(collectLine));
}

INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceServerTest);
