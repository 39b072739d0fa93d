/*
 * Tests the maintenance of a whole server process through its console log: the order in which task
 * types are collected on a tick, the pick-up of a schedule posted over HTTP, and the absence of
 * maintenance without a store service. Each test writes settings and schedule rows first, since
 * they are to be in place when the server starts, and ends by stopping the server cleanly.
 */
#include "MaintenanceServer.h"

#include <gtest/gtest.h>

namespace {

using MaintenanceServerTestType = ScheduleItem::TaskType;

const QString collectLine = QStringLiteral("MaintenanceWorker: collect ");
const QString workerThreadsLine = QStringLiteral("MaintenanceWorker: threads for processing tasks: ");

class MaintenanceServerTest : public MaintenanceServer { };

}  // namespace

TEST_P(MaintenanceServerTest, ScheduledTypesAreCollectedInTheAnnouncedOrderOnEveryTick)
{
    // Every gate open; the index is empty, so every batch is empty and every tick collects again.
    setSetting(QStringLiteral("regional_pacs/enabled"), QStringLiteral("true"));
    setSetting(QStringLiteral("archiving/compression/level"), QStringLiteral("1"));
    setSetting(QStringLiteral("archiving/autoremove/store_days"), QStringLiteral("1"));
    // Scheduled in the reverse of the expected order, so the order seen below cannot simply come
    // from the order of the rows.
    for (MaintenanceServerTestType type :
         {MaintenanceServerTestType::UpdateDatabase, MaintenanceServerTestType::Compression,
          MaintenanceServerTestType::Remove, MaintenanceServerTestType::Upload})
        scheduleAllWeek(type);
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    // Update database closes a tick, so its third line means three complete ticks, or 12 batch
    // lines, are in the log.
    ASSERT_TRUE(server->waitForOutput(QStringLiteral("number of update database tasks"), 30000, 3))
        << server->output().toStdString();
    EXPECT_TRUE(server->output().contains(workerThreadsLine + QStringLiteral("1")));

    const QStringList tick{QStringLiteral("of upload tasks"), QStringLiteral("of remove tasks"),
                           QStringLiteral("of compression tasks"), QStringLiteral("of update database tasks")};
    const QStringList batches = collectedBatches();
    // Guards the indexing below. Batch 5, for example, is compared with tick[5 % 4], the remove
    // line of the second tick.
    ASSERT_GE(batches.size(), 3 * tick.size());
    for (int i = 0; i < 3 * tick.size(); ++i)
        EXPECT_EQ(batches[i], tick[i % tick.size()]) << "batch " << i;
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

TEST_P(MaintenanceServerTest, ScheduleWrittenThroughTheAdministrationTakesEffectAtOnce)
{
    setSetting(QStringLiteral("archiving/autoremove/store_days"), QStringLiteral("1"));
    // A schedule that is not empty is otherwise read again only on the next day.
    scheduleAllWeek(MaintenanceServerTestType::UpdateDatabase);
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_TRUE(server->waitForOutput(QStringLiteral("number of update database tasks")))
        << server->output().toStdString();
    // Removal comes before update database within a tick, so a scheduled removal would already
    // have been logged here.
    EXPECT_FALSE(server->output().contains(QStringLiteral("number of remove tasks")));

    // Task type 2 is removal. Each request adds one day, so only after the last one is today
    // certain to be covered, whatever the weekday.
    for (int day = 0; day < 7; ++day) {
        const QString body
            = QStringLiteral(R"({"taskType": 2, "dayOfWeek": %1, "startTime": "00:00:00", "endTime": "23:59:59"})")
                  .arg(day);
        const int status = postJson(QStringLiteral("/v2/tasks/schedule"), body);
        ASSERT_TRUE(status >= 200 && status < 300) << status;
    }
    EXPECT_TRUE(server->waitForOutput(QStringLiteral("MaintenanceWorker: collect 0 number of remove tasks")))
        << server->output().toStdString();
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

TEST_P(MaintenanceServerTest, MaintenanceRunsOnlyBesideAStoreService)
{
    // Something is scheduled, so only the disabled store service can keep the worker from running.
    scheduleAllWeek(MaintenanceServerTestType::UpdateDatabase);
    ASSERT_NO_FATAL_FAILURE(startServer(false));
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
    // The services started before the stop was handled: a worker would have been built by then.
    EXPECT_FALSE(server->output().contains(workerThreadsLine));
    EXPECT_FALSE(server->output().contains(collectLine));
}

INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceServerTest);
