#include "AdminTestSession.h"

#include "core/ApplicationInfo.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/EventsSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString workersPath = QStringLiteral("/v2/tasks/workers/settings");

QJsonObject workersBody(int threadCount)
{
    return {{"compressionTaskCount", 7},
            {"autoremoveTaskCount", 8},
            {"regionalPacsTaskCount", 9},
            {"threadCount", threadCount},
            {"delay", 1000}};
}

class SystemEndpointsTest : public testing::TestWithParam<SqlDialect> {
protected:
    virtual const TestServices& servers() const { return TestServices::shared(); }

    void SetUp() override
    {
        m_db = std::make_unique<TestDatabase>(GetParam(), 10, servers());
        ASSERT_TRUE(loadAllSettingsNow());
        m_session = std::make_unique<AdminTestSession>();
        ASSERT_TRUE(m_session->ready());
        reloadAllSettings(false);
    }

    QString setting(const QString& key) const
    {
        return m_db->scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<AdminTestSession> m_session;
};

}  // namespace

TEST_P(SystemEndpointsTest, StatusAndAboutDescribeTheRunningServer)
{
    const HttpAnswer status = m_session->ask("GET", "/v2/system/status");
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(compactJson(status),
              QByteArray(R"({"isConnectedToDatabase":true,"needRestart":false,"needUpdateDatabase":false})"));

    const HttpAnswer about = m_session->ask("GET", "/v2/about");
    ASSERT_EQ(about.status, 200);
    const QString version = jsonOf(about).value("version").toString();
    EXPECT_EQ(version, ApplicationInfo::versionText());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+ \\(\\S+\\)$")).match(version).hasMatch())
        << version.toStdString();

    // An older schema is reported, not hidden.
    m_db->exec(QStringLiteral("UPDATE VERSION SET CURRENT_VALUE = '2.0.0'"));
    const QJsonObject outdated = jsonOf(m_session->ask("GET", "/v2/system/status"));
    EXPECT_TRUE(outdated.value("isConnectedToDatabase").toBool());
    EXPECT_TRUE(outdated.value("needUpdateDatabase").toBool());
}

TEST_P(SystemEndpointsTest, WorkersSettingsRoundTripAndTheResetRestoresFactoryValues)
{
    const QJsonObject before = jsonOf(m_session->ask("GET", workersPath));
    EXPECT_EQ(before.value("threadCount").toInt(), 1);
    EXPECT_EQ(before.value("delay").toInt(), 300000);
    EXPECT_TRUE(before.value("canChange").toBool());
    EXPECT_FALSE(before.value("needRestart").toBool());

    const HttpAnswer changed = m_session->sendJson("PUT", workersPath, workersBody(3));
    ASSERT_EQ(changed.status, 200);
    QJsonObject expected = workersBody(3);
    expected.insert("canChange", true);
    expected.insert("needRestart", true);
    EXPECT_EQ(jsonOf(changed), expected);
    EXPECT_EQ(jsonOf(m_session->ask("GET", workersPath)), expected);
    EXPECT_EQ(setting(ArchivingAndStorageSettings::workerThreadCountKey), QStringLiteral("3"));
    EXPECT_TRUE(m_session->state().needRestart());

    ASSERT_TRUE(HttpServiceSettings::instance()->setMaxHttpPayloadSize(64));
    ASSERT_TRUE(EventsSettings::instance()->setCheckInterval(99));
    for (int round = 0; round < 2; ++round) {
        const HttpAnswer reset = m_session->ask("POST", "/v2/system/settings/reset");
        ASSERT_EQ(reset.status, 200);
        EXPECT_EQ(compactJson(reset), QByteArray(R"({"needRestart":true})"));
    }
    const std::pair<QString, const char*> factory[] = {
        {HttpServiceSettings::maxHttpPayloadSizeKey, "512"},
        {EventsSettings::eventLifetimeKey, "24"},
        {EventsSettings::checkIntervalKey, "10"},
        {EventsSettings::attemptsProcessEventKey, "5"},
        {ArchivingAndStorageSettings::compressionTaskCountKey, "30"},
        {ArchivingAndStorageSettings::autoremoveTaskCountKey, "30"},
        {ArchivingAndStorageSettings::regionalArchiveTaskCountKey, "30"},
        {ArchivingAndStorageSettings::workerThreadCountKey, "1"},
        {ArchivingAndStorageSettings::workerDelayKey, "300000"},
    };
    for (const auto& [key, value] : factory)
        EXPECT_EQ(setting(key), QLatin1String(value)) << key.toStdString();
    EXPECT_EQ(jsonOf(m_session->ask("GET", workersPath)).value("threadCount").toInt(), 1);
}

TEST_P(SystemEndpointsTest, RefusedWorkersSettingsChangeNothing)
{
    // A client's mistake is 400; a member missing or refused is named.
    struct Case {
        const char* body;
        const char* reason;
    };
    const Case cases[] = {
        {"not json", "request json is not valid JSON: illegal value at byte 1"},
        {R"([1, 2])", "request json has no compressionTaskCount"},
        {R"({"compressionTaskCount": 7, "autoremoveTaskCount": 8, "regionalPacsTaskCount": 9, "threadCount": 3})",
         "request json has no delay"},
        {R"({"compressionTaskCount": 7, "autoremoveTaskCount": 8, "regionalPacsTaskCount": 9, "threadCount": 0,
             "delay": 1000})",
         "request json has an invalid threadCount"},
        {R"({"compressionTaskCount": 7, "autoremoveTaskCount": 8, "regionalPacsTaskCount": 9, "threadCount": 3,
             "delay": "1000"})",
         "request json has an invalid delay"},
        {R"({"compressionTaskCount": 7, "regionalPacsTaskCount": 9, "threadCount": 3, "delay": 1000})",
         "request json has no autoremoveTaskCount"},
        {R"({"compressionTaskCount": 7, "autoremoveTaskCount": 8, "regionalPacsTaskCount": 9, "threadCount": 2.5,
             "delay": 1000})",
         "request json has an invalid threadCount"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = m_session->sendBytes("PUT", workersPath, "application/json", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_EQ(answer.body, QByteArray(c.reason)) << c.body;
    }
    const QJsonObject after = jsonOf(m_session->ask("GET", workersPath));
    EXPECT_EQ(after.value("compressionTaskCount").toInt(), 30);
    EXPECT_EQ(after.value("threadCount").toInt(), 1);
    EXPECT_FALSE(after.value("needRestart").toBool());
}

INSTANTIATE_FOR_BOTH_DIALECTS(SystemEndpointsTest);

namespace {

// A database server of the test's own, which the test stops.
class SystemOutageTest : public SystemEndpointsTest {
protected:
    const TestServices& servers() const override { return m_ownServers; }

    ScopedServices m_ownServers{{GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")}};
};

}  // namespace

TEST_P(SystemOutageTest, WithTheDatabaseStoppedTheStatusSaysSoAtOnce)
{
    ASSERT_TRUE(m_ownServers.stopServer(GetParam()));
    QElapsedTimer clock;
    clock.start();
    const HttpAnswer status = m_session->ask("GET", "/v2/system/status");
    ASSERT_EQ(status.status, 200);
    EXPECT_LT(clock.elapsed(), 20000);
    const QJsonObject answer = jsonOf(status);
    EXPECT_FALSE(answer.value("isConnectedToDatabase").toBool(true));
    EXPECT_FALSE(answer.value("needUpdateDatabase").toBool(true));
    EXPECT_FALSE(answer.value("needRestart").toBool(true));
}

INSTANTIATE_FOR_BOTH_DIALECTS(SystemOutageTest);
