#include "DcmtkTool.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

// A tool whose end the event loop saw before the wait (as while a test waits on a server) is read
// as finished with its output; one that could not start is not.
TEST(ToolBatch, AToolThatEndedBeforeTheWaitReadsAsFinished)
{
    ToolBatch batch;
    batch.start(QStringLiteral("echoscu"), {QStringLiteral("--version")});
    batch.start(QStringLiteral("/nonexistent/echoscu"), {});
    ASSERT_TRUE(waitUntil([&] { return !batch.anyRunning(); }, 30000));

    const std::vector<ToolResult> results = batch.waitForAll(10000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].finished);
    EXPECT_EQ(results[0].exitCode, 0);
    EXPECT_TRUE(results[0].output.contains(QStringLiteral("echoscu"))) << results[0].output.toStdString();
    EXPECT_FALSE(results[1].finished);
}
