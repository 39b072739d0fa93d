/*
 * Starts the HTTP service under three conditions: without its admin folder, on a port already in
 * use, and through PACSServicesStarter. SetUp stores a free port in the settings, and the tests
 * judge the outcome by the log lines, the listening port and the answers.
 */
#include "AdminServer.h"

#include "app/PACSServicesStarter.h"
#include "app/ServerServices.h"
#include "settings/HttpServiceSettings.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

class HttpServiceStartTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settings().loadSettings());
        ASSERT_TRUE(settings().set(HttpServiceSettings::httpPortKey, freeTcpPort(), false));
    }
    void TearDown() override { m_starter.stopAllServices(); }

    static HttpServiceSettings& settings() { return *HttpServiceSettings::instance(); }

    TestDatabase m_db{GetParam()};
    LogCapture m_log;
    ServerServices m_services;
    // Built from m_services, so it has to be declared after it.
    PACSServicesStarter m_starter{m_services};
};

}  // namespace

TEST_P(HttpServiceStartTest, WithoutItsFolderOnlyTheInterfaceAnswers)
{
    const QString missing = QStringLiteral("/nonexistent/admin");
    AdminServer server(missing, m_services.peers);
    ASSERT_TRUE(server.isListening());
    // The missing folder is logged as an error, yet the server goes on to listen.
    EXPECT_TRUE(m_log.contains(QStringLiteral("[ERROR] Main: Admin path not found at ") + missing));
    EXPECT_TRUE(m_log.contains(QStringLiteral(" HttServer listenning %1 port").arg(server.port())));
    EXPECT_EQ(server.request("GET", "/").status, 404);
    // 401 instead of 404 shows that the route exists and merely asks for a login.
    EXPECT_EQ(server.request("GET", "/v2/about").status, 401);
}

TEST_P(HttpServiceStartTest, ABusyPortIsReportedAsAFailedStart)
{
    QTcpServer holder;
    // Keeps the stored port occupied until the test ends, so the server cannot bind it.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, static_cast<quint16>(settings().httpPort())));
    AdminServer server{QString(), m_services.peers};
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(m_log.contains(QStringLiteral(" HttServer cant start listenning %1 port").arg(server.port())));
}

TEST_P(HttpServiceStartTest, TheStarterRunsTheServiceOnTheStoredPort)
{
    const quint16 port = static_cast<quint16>(settings().httpPort());
    m_starter.startAllServices();
    EXPECT_TRUE(m_log.contains(QStringLiteral("Successfully started service class HttpService on port %1").arg(port)));
    EXPECT_TRUE(waitUntilPortTaken(port));
}

INSTANTIATE_FOR_BOTH_DIALECTS(HttpServiceStartTest);
