#include "NotifyAdminTest.h"

#include "api/NotificationSettingsRequestProcessor.h"
#include "notify/SubscriptionManager.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/PasswordScrambler.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"
#include "support/FreePort.h"
#include "support/SmtpSink.h"

#include <QJsonArray>

#include <iterator>
#include <vector>

namespace {

const QString smtpPath = QStringLiteral("/v2/modules/smtp");
const QString exchangePath = QStringLiteral("/v2/modules/exchange");
const QString emailPath = QStringLiteral("/v2/modules/notifications/email");
const QString smtpUser = QStringLiteral("pacs@example.org");
const QString smtpPassword = QStringLiteral("s3cret");
const QString placeholder = NotificationSettingsRequestProcessor::passwordPlaceholder;

QJsonObject smtpBody(int port, const QString& password = smtpPassword)
{
    return {{"address", " 127.0.0.1 "},
            {"connectionType", "tcp"},
            {"port", port},
            {"user", smtpUser},
            {"password", password}};
}

QJsonObject exchangeBody(int port, const QString& password)
{
    return {{"enabled", false}, {"address", "127.0.0.1"}, {"port", port},        {"url", "/"},
            {"channel", 1},     {"user", "guest"},        {"password", password}};
}

int brokerPort()
{
    return TestServices::shared().value(QStringLiteral("AMQP_PORT")).toInt();
}

QJsonObject with(QJsonObject body, const QString& member, const QJsonValue& value)
{
    body.insert(member, value);
    return body;
}

QJsonObject without(QJsonObject body, const QString& member)
{
    body.remove(member);
    return body;
}

}  // namespace

using NotificationSettingsEndpointsTest = NotifyAdminTest;

TEST_P(NotificationSettingsEndpointsTest, SmtpSettingsSendTheTestMailAndNeverShowThePassword)
{
    SmtpSink sink({smtpUser, smtpPassword, {}, {}, 0});
    ASSERT_TRUE(sink.isRunning());
    const QJsonObject recipient{{"address", "admin@example.org"}};
    EXPECT_EQ(compactJson(session->sendJson("POST", smtpPath + "/test", recipient)),
              QByteArray(R"({"message":"SMTP server not configured","success":false})"));

    const HttpAnswer saved = session->sendJson("PUT", smtpPath, smtpBody(sink.port()));
    ASSERT_EQ(saved.status, 200);
    const QJsonObject expected{{"address", "127.0.0.1"},  {"canChange", true},   {"configured", true},
                               {"connectionType", "tcp"}, {"needRestart", true}, {"password", placeholder},
                               {"port", sink.port()},     {"user", smtpUser}};
    EXPECT_EQ(jsonOf(saved), expected);
    EXPECT_EQ(jsonOf(session->ask("GET", smtpPath)), expected);
    const QString stored = setting(SmtpSettings::smtpPasswordKey);
    EXPECT_NE(stored, smtpPassword);
    EXPECT_EQ(scramblePassword(stored), smtpPassword);

    // The placeholder sent back keeps the stored password.
    ASSERT_EQ(session->sendJson("PUT", smtpPath, smtpBody(sink.port(), placeholder)).status, 200);
    EXPECT_EQ(setting(SmtpSettings::smtpPasswordKey), stored);

    EXPECT_EQ(sink.messageCount(), 0);
    EXPECT_EQ(compactJson(session->sendJson("POST", smtpPath + "/test", recipient)),
              QByteArray(R"({"message":"success","success":true})"));
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_EQ(sink.envelope(1).value("to").toArray(), QJsonArray{"admin@example.org"});
    const QJsonObject mail = sink.mimeSummary(1);
    EXPECT_EQ(mail.value("subject").toString(), QStringLiteral("Server test"));
    EXPECT_TRUE(QString::fromUtf8(sink.message(1))
                    .contains(QStringLiteral("Test email from %1.").arg(ServicesSettings::instance()->aeTitle())));

    // A server that refuses the login makes the test fail, not the request.
    ASSERT_EQ(session->sendJson("PUT", smtpPath, smtpBody(sink.port(), "wrong")).status, 200);
    EXPECT_EQ(compactJson(session->sendJson("POST", smtpPath + "/test", recipient)),
              QByteArray(R"({"message":"Command execution error","success":false})"));
}

TEST_P(NotificationSettingsEndpointsTest, SmtpValuesAreCheckedBeforeAnythingIsWritten)
{
    const QJsonObject valid = smtpBody(2525);
    const struct {
        const char* name;
        QJsonObject body;
        int status;
    } cases[] = {
        {"connection type not known", with(valid, "connectionType", "STARTTLS"), 400},
        {"empty password", with(valid, "password", ""), 400},
        {"port 0", with(valid, "port", 0), 400},
        {"port beyond 65535", with(valid, "port", 65536), 400},
        {"port as text", with(valid, "port", "25"), 400},
        {"blank address", with(valid, "address", "  "), 400},
        {"blank user", with(valid, "user", " "), 400},
        {"missing password", without(valid, "password"), 400},
    };
    std::vector<AdminServer::Request> requests;
    for (const auto& c : cases)
        requests.push_back(session->jsonRequest("PUT", smtpPath, c.body));
    const std::vector<HttpAnswer> answers = session->askEach(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].name;
    EXPECT_EQ(session->sendBytes("PUT", smtpPath, "text/plain", "{}").status, 415);
    EXPECT_TRUE(setting(SmtpSettings::smtpUserKey).isEmpty());
    EXPECT_FALSE(jsonOf(session->ask("GET", smtpPath)).value("needRestart").toBool(true));

    ASSERT_EQ(session->sendJson("PUT", smtpPath, with(valid, "connectionType", " ssl ")).status, 200);
    EXPECT_EQ(setting(SmtpSettings::smtpConTypeKey), QStringLiteral("1"));
    const std::pair<int, const char*> shown[] = {{2, "tls"}, {7, "tcp"}, {3, ""}, {0, "tcp"}};
    for (const auto& [stored, text] : shown) {
        ASSERT_TRUE(SmtpSettings::instance()->setSmtpConType(stored));
        EXPECT_EQ(jsonOf(session->ask("GET", smtpPath)).value("connectionType").toString(), QLatin1String(text))
            << stored;
    }
}

TEST_P(NotificationSettingsEndpointsTest, ExchangeSettingsKeepTheirPasswordAndTestTheBroker)
{
    const HttpAnswer saved = session->sendJson("PUT", exchangePath, exchangeBody(brokerPort(), "guest"));
    ASSERT_EQ(saved.status, 200);
    EXPECT_EQ(jsonOf(saved).value("password").toString(), placeholder);
    EXPECT_EQ(jsonOf(session->ask("GET", exchangePath)).value("password").toString(), placeholder);
    EXPECT_EQ(scramblePassword(setting(ExchangeSettings::passwordKey)), QStringLiteral("guest"));
    EXPECT_EQ(compactJson(session->ask("POST", exchangePath + "/test")),
              QByteArray(R"({"message":"success","success":true})"));

    ASSERT_EQ(session->sendJson("PUT", exchangePath, exchangeBody(brokerPort(), placeholder)).status, 200);
    EXPECT_EQ(ExchangeSettings::instance()->password(), QStringLiteral("guest"));
    EXPECT_TRUE(jsonOf(session->ask("POST", exchangePath + "/test")).value("success").toBool());

    const QByteArray refused = R"({"message":"Opening TCP socket failed","success":false})";
    ASSERT_EQ(session->sendJson("PUT", exchangePath, exchangeBody(brokerPort(), "wrong")).status, 200);
    EXPECT_EQ(compactJson(session->ask("POST", exchangePath + "/test")), refused);
    // Nothing listens there: the broker is down.
    ASSERT_EQ(session->sendJson("PUT", exchangePath, exchangeBody(freeTcpPort(), "guest")).status, 200);
    EXPECT_EQ(compactJson(session->ask("POST", exchangePath + "/test")), refused);
}

TEST_P(NotificationSettingsEndpointsTest, ExchangeValuesAreCheckedBeforeAnythingIsWritten)
{
    const QJsonObject valid = exchangeBody(5672, "secret");
    // A client's mistake is answered 400 naming the member, as the other settings endpoints do.
    const struct {
        const char* name;
        QJsonObject body;
        int status;
        const char* reason;
    } cases[] = {
        {"missing url and channel", without(without(valid, "url"), "channel"), 400, "request json has no url"},
        {"missing password", without(valid, "password"), 400, "request json has no password"},
        {"empty object", {}, 400, "request json has no enabled"},
        {"blank url", with(valid, "url", " "), 400, "request json has an invalid url"},
        {"enabled as text", with(valid, "enabled", "true"), 400, "request json has an invalid enabled"},
        {"port 0", with(valid, "port", 0), 400, "request json has an invalid port"},
        {"negative channel", with(valid, "channel", -1), 400, "request json has an invalid channel"},
        {"empty user", with(valid, "user", ""), 400, "request json has an invalid user"},
        {"channel 0", with(valid, "channel", 0), 200, nullptr},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = session->sendJson("PUT", exchangePath, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.reason) {
            EXPECT_EQ(answer.body, QByteArray(c.reason)) << c.name;
        }
    }
    EXPECT_EQ(session->sendBytes("PUT", exchangePath, "application/json", "not json").status, 400);
    EXPECT_EQ(setting(ExchangeSettings::channelKey), QStringLiteral("0"));

    // The user is stored as sent; an empty password gives way to the default one.
    ASSERT_EQ(session->sendJson("PUT", exchangePath, with(with(valid, "user", " "), "password", "")).status, 200);
    EXPECT_EQ(setting(ExchangeSettings::userKey), QStringLiteral(" "));
    EXPECT_EQ(setting(ExchangeSettings::passwordKey), QString());
    EXPECT_EQ(ExchangeSettings::instance()->password(), ExchangeSettings::defaultPassword());
    EXPECT_EQ(session->sendBytes("PUT", exchangePath, "text/plain", "{}").status, 415);
}

TEST_P(NotificationSettingsEndpointsTest, DefaultAddressChangesMoveOnlyItsOwnSubscriptions)
{
    SubscriptionManager& manager = session->subscriptions();
    const QString a = QStringLiteral("email://a@example.org");
    const QString b = QStringLiteral("email://b@example.org");
    const QString other = QStringLiteral("email://other@example.org");
    for (EventType type : {EventType::SaveFileFailed, EventType::RunningOutFreeSpace, EventType::FreeSpaceIsOver})
        ASSERT_EQ(manager.subscribe(type, a), SubscriptionManager::SubscribeResult::Added);
    ASSERT_EQ(manager.subscribe(EventType::SaveFileFailed, other), SubscriptionManager::SubscribeResult::Added);

    const QJsonObject setA{{"notifyThresold", 500}, {"defaultEmail", "a@example.org"}};
    ASSERT_EQ(session->sendJson("PUT", emailPath, setA).status, 200);
    EXPECT_EQ(subscriptionRows(a), 3);

    // The threshold alone leaves the address and the subscriptions.
    const HttpAnswer threshold = session->sendJson("PUT", emailPath, {{"notifyThresold", 700}});
    ASSERT_EQ(threshold.status, 200);
    EXPECT_EQ(compactJson(threshold),
              QByteArray(R"({"canChange":true,"defaultEmail":"a@example.org","notifyThresold":700})"));
    EXPECT_EQ(subscriptionRows(a), 3);

    const struct {
        const char* name;
        QJsonObject body;
        const char* reason;
    } refused[] = {
        {"negative threshold", {{"notifyThresold", -1}}, "request json has an invalid notifyThresold"},
        {"threshold as text", {{"notifyThresold", "5"}}, "request json has an invalid notifyThresold"},
        {"not an address",
         {{"notifyThresold", 5}, {"defaultEmail", "not-an-address"}},
         "request json has an invalid defaultEmail"},
    };
    for (const auto& c : refused) {
        const HttpAnswer answer = session->sendJson("PUT", emailPath, c.body);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_EQ(answer.body, QByteArray(c.reason)) << c.name;
    }
    EXPECT_EQ(session->sendJson("PUT", emailPath, {{"defaultEmail", "b@example.org"}}).status, 400);
    EXPECT_EQ(setting(ArchivingAndStorageSettings::notifyFreeSpaceLimitKey), QStringLiteral("700"));
    EXPECT_EQ(setting(SmtpSettings::notifyTargetEmailKey), QStringLiteral("a@example.org"));

    ASSERT_EQ(session->sendJson("PUT", emailPath, {{"notifyThresold", 700}, {"defaultEmail", "b@example.org"}}).status,
              200);
    EXPECT_EQ(subscriptionRows(a), 0);
    EXPECT_EQ(subscriptionRows(b), 3);
    EXPECT_EQ(subscriptionRows(other), 1);
    EXPECT_EQ(manager.subscriptions().keys(b).size(), 3);
    EXPECT_TRUE(manager.subscriptions().keys(a).isEmpty());

    // Clearing it drops that address's storage subscriptions, nobody else's.
    ASSERT_EQ(session->sendJson("PUT", emailPath, {{"notifyThresold", 700}, {"defaultEmail", ""}}).status, 200);
    EXPECT_EQ(setting(SmtpSettings::notifyTargetEmailKey), QString());
    EXPECT_EQ(subscriptionRows(b), 1);
    EXPECT_EQ(subscriptionRows(other), 1);
    EXPECT_EQ(manager.subscriptions().keys(b), QList<EventType>{EventType::FreeSpaceIsOver});
    EXPECT_EQ(manager.subscriptions().keys(other), QList<EventType>{EventType::SaveFileFailed});
}

TEST_P(NotificationSettingsEndpointsTest, StoredThresholdOrTwiceTheFreeSpaceLimit)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(-1));
    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(1000));
    EXPECT_EQ(jsonOf(session->ask("GET", emailPath)).value("notifyThresold").toInt(), 2000);
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(0));
    EXPECT_EQ(jsonOf(session->ask("GET", emailPath)).value("notifyThresold").toInt(), 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(NotificationSettingsEndpointsTest);
