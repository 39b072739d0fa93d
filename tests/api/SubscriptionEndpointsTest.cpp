#include "NotifyAdminTest.h"

#include "notify/SubscriptionManager.h"

#include <QJsonArray>

#include <iterator>
#include <vector>

namespace {

const QString path = QStringLiteral("/v2/subscriptions");

QJsonObject subscription(const char* type, const char* subscriber)
{
    return {{"event-type", type}, {"subscriber", subscriber}};
}

QStringList subscriptionEndpointsTestRange(const char* items)
{
    return {"-H", QStringLiteral("Range: %1").arg(QLatin1String(items))};
}

}  // namespace

using SubscriptionEndpointsTest = NotifyAdminTest;

TEST_P(SubscriptionEndpointsTest, AddedOnceListedAndPagedInTypeOrder)
{
    const HttpAnswer none = session->ask("GET", path);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(compactJson(none), QByteArray("[]"));
    EXPECT_EQ(none.header("content-range"), QStringLiteral("items 0/0"));

    const HttpAnswer added = session->sendJson("POST", path, subscription("NEW-STUDY-RECEIVED", "amqp://ris"));
    ASSERT_EQ(added.status, 201);
    EXPECT_EQ(compactJson(added),
              QByteArray(R"({"event-type":"new-study-received","needRestart":false,"subscriber":"amqp://ris"})"));
    EXPECT_TRUE(added.header("location").isEmpty());
    EXPECT_EQ(session->sendJson("POST", path, subscription("new-study-received", "amqp://ris")).status, 201);
    EXPECT_EQ(subscriptionRows("amqp://ris"), 1);
    ASSERT_EQ(session->sendJson("POST", path, subscription("running-out-free-space", "email://a@x.org")).status, 201);
    ASSERT_EQ(session->sendJson("POST", path, subscription("new-study-received", "amqp://pacs")).status, 201);
    EXPECT_EQ(db->scalar("SELECT EVENT_TYPE FROM NOTIFICATION_SUBSCRIPTIONS WHERE SUBSCRIBER = 'amqp://ris'").toInt(),
              6);

    const QByteArray freeSpace = R"({"event-type":"running-out-free-space","subscriber":"email://a@x.org"})";
    const QByteArray newest = R"({"event-type":"new-study-received","subscriber":"amqp://pacs"})";
    const QByteArray oldest = R"({"event-type":"new-study-received","subscriber":"amqp://ris"})";
    const struct {
        const char* query;
        const char* items;
        int status;
        const char* contentRange;
        QByteArray body;
    } cases[] = {
        {"", nullptr, 200, "items */3", "[" + freeSpace + "," + newest + "," + oldest + "]"},
        {"", "items=1-5", 206, "items 1-2/3", "[" + newest + "," + oldest + "]"},
        {"", "items=3-5", 200, "items 0/3", "[]"},
        {"?event-type=new-study-received", nullptr, 200, "items */2", "[" + newest + "," + oldest + "]"},
        {"?subscriber=amqp://ris", nullptr, 200, "items */1", "[" + oldest + "]"},
        {"?subscriber=email://nobody@x.org", nullptr, 200, "items 0/0", "[]"},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer
            = session->ask("GET", path + c.query, c.items ? subscriptionEndpointsTestRange(c.items) : QStringList());
        EXPECT_EQ(answer.status, c.status) << c.query << ' ' << (c.items ? c.items : "");
        EXPECT_EQ(answer.header("content-range"), QLatin1String(c.contentRange)) << c.query;
        EXPECT_EQ(compactJson(answer), c.body) << c.query;
    }
    const HttpAnswer badType = session->ask("GET", path + "?event-type=new-series");
    EXPECT_EQ(badType.status, 400);
    EXPECT_EQ(badType.body, QByteArray("Incorrect 'type' parameter specified."));
    EXPECT_EQ(session->ask("GET", path, subscriptionEndpointsTestRange("bytes=0-5")).status, 416);
}

TEST_P(SubscriptionEndpointsTest, WorklistStatusChangesHaveBrokerSubscribersOnly)
{
    EXPECT_EQ(session->sendJson("POST", path, subscription("mwl-status-changed", "amqp://ris")).status, 201);
    EXPECT_EQ(session->sendJson("POST", path, subscription("mwl-status-changed", "email://a@x.org")).status, 400);
    EXPECT_EQ(subscriptionRows("amqp://ris"), 1);
}

TEST_P(SubscriptionEndpointsTest, RefusedAdditionsStoreNothing)
{
    const struct {
        const char* name;
        QByteArray body;
        int status;
        QByteArray answer;
    } cases[] = {
        {"type as number", R"({"event-type": 6, "subscriber": "amqp://ris"})", 400,
         "Incorrect 'event-type' parameter specified."},
        {"type not known", R"({"event-type": "new-study", "subscriber": "amqp://ris"})", 400,
         "Incorrect 'event-type' parameter specified."},
        {"no scheme separator", R"({"event-type": "test", "subscriber": "email:a@x.org"})", 400,
         "Incorrect 'subscriber' parameter specified."},
        {"scheme not registered", R"({"event-type": "test", "subscriber": "ftp://a"})", 400,
         "Incorrect 'subscriber' parameter specified."},
        {"sender cannot deliver the type", R"({"event-type": "new-study-received", "subscriber": "email://a@x.org"})",
         400, "Incorrect 'subscriber' parameter specified."},
        {"missing subscriber", R"({"event-type": "test"})", 400, "request json has no subscriber"},
        {"not json", "event-type=test", 400, "request json is not valid JSON: illegal value at byte 1"},
    };
    std::vector<AdminServer::Request> requests;
    for (const auto& c : cases)
        requests.push_back(session->bytesRequest("POST", path, "application/json", c.body));
    const std::vector<HttpAnswer> answers = session->askEach(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].name;
        EXPECT_EQ(answers[i].body, cases[i].answer) << cases[i].name;
    }
    EXPECT_EQ(
        session->sendBytes("POST", path, "text/plain", R"({"event-type": "test", "subscriber": "amqp://a"})").status,
        415);
    EXPECT_EQ(db->rowCount("NOTIFICATION_SUBSCRIPTIONS"), 0);
    EXPECT_TRUE(session->subscriptions().subscriptions().isEmpty());
}

TEST_P(SubscriptionEndpointsTest, RemovedBySubscriberByTypeOrBoth)
{
    const std::pair<const char*, const char*> pairs[] = {
        {"new-study-received", "amqp://ris"},    {"new-series-received", "amqp://ris"},
        {"new-study-received", "amqp://pacs"},   {"new-series-received", "amqp://pacs"},
        {"save-file-failed", "email://a@x.org"},
    };
    for (const auto& [type, subscriber] : pairs)
        ASSERT_EQ(session->sendJson("POST", path, subscription(type, subscriber)).status, 201);

    const struct {
        const char* query;
        int status;
        QByteArray answer;
    } refused[] = {
        {"", 400, "Specify at least one of the two options."},
        {"?event-type=bad&subscriber=bad", 400, "Incorrect 'event-type' parameter specified."},
        {"?subscriber=mailto:a", 400, "Incorrect 'subscriber' parameter specified."},
    };
    std::vector<AdminServer::Request> requests;
    for (const auto& c : refused)
        requests.push_back({"DELETE", path + c.query, {}});
    const std::vector<HttpAnswer> answers = session->askEach(requests);
    ASSERT_EQ(answers.size(), std::size(refused));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, refused[i].status) << refused[i].query;
        EXPECT_EQ(answers[i].body, refused[i].answer) << refused[i].query;
    }
    EXPECT_EQ(db->rowCount("NOTIFICATION_SUBSCRIPTIONS"), 5);

    const HttpAnswer bySubscriber = session->ask("DELETE", path + "?subscriber=amqp://ris");
    EXPECT_EQ(bySubscriber.status, 200);
    EXPECT_EQ(compactJson(bySubscriber), QByteArray(R"({"needRestart":false})"));
    EXPECT_EQ(subscriptionRows("amqp://ris"), 0);
    EXPECT_EQ(session->ask("DELETE", path + "?event-type=new-series-received").status, 200);
    EXPECT_EQ(session->ask("DELETE", path + "?event-type=save-file-failed&subscriber=email://a@x.org").status, 200);
    EXPECT_EQ(session->ask("DELETE", path + "?subscriber=amqp://nobody").status, 200);
    EXPECT_EQ(compactJson(session->ask("GET", path)),
              QByteArray(R"([{"event-type":"new-study-received","subscriber":"amqp://pacs"}])"));
    EXPECT_EQ(db->rowCount("NOTIFICATION_SUBSCRIPTIONS"), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SubscriptionEndpointsTest);
