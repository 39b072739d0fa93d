/*
 * Runs requests against /v2/events and compares the answers with five events stored beforehand.
 * SetUp writes the events and keeps their database ids, and rowNumbers turns the ids in an answer
 * back into positions in that list, so expected results read as row numbers whatever ids the
 * database gave. Changes made through the endpoints are also checked in the NOTIFICATION_EVENTS
 * table itself. The suite is instantiated for both SQL dialects, so the expectations must hold on
 * either.
 */
#include "NotifyAdminTest.h"

#include "db/SqlConnection.h"
#include "notify/EventDAO.h"
#include "notify/EventRows.h"
#include "settings/EventsSettings.h"

#include <QJsonArray>

#include <iterator>
#include <vector>

namespace {

const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

// Gives the two extra request arguments that add a Range header: "items=1-2" becomes "-H" and
// "Range: items=1-2".
QStringList eventEndpointsTestRange(const char* items)
{
    return {"-H", QStringLiteral("Range: %1").arg(QLatin1String(items))};
}

// Five stored events, in the order of their ids.
class EventEndpointsTest : public NotifyAdminTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base set-up returns from that function alone; this macro
        // passes it on, so no events are stored on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(NotifyAdminTest::SetUp());
        // The dates do not follow the ids: oldest first, the rows are 4, 1, 5, 2, 3. Rows 2 and 3
        // lie half a second apart on either side of a month's end, which tests the day limits of
        // the date filters.
        const StoredEvent rows[] = {
            {EventType::NewStudyReceived, "amqp://orders", EventStatus::Pending, "2024-01-05 10:00:00.000"},
            {EventType::RunningOutFreeSpace, "email://b@x.org", EventStatus::Sent, "2024-01-31 23:59:59.500"},
            {EventType::RunningOutFreeSpace, "amqp://orders", EventStatus::Failed, "2024-02-01 00:00:00.000"},
            {EventType::TestEmail, "email://a@x.org", EventStatus::Sent, "2023-12-31 12:00:00.000"},
            {EventType::SaveFileFailed, "email://a@x.org", EventStatus::Failed, "2024-01-10 08:00:00.000"},
        };
        for (const StoredEvent& row : rows) {
            ids << storeEvent(row);
            // The tests index ids by fixed positions, so a failed insert has to stop the set-up
            // here.
            ASSERT_GT(ids.last(), 0);
        }
        SqlConnection connection;
        // Gives row 2 a delivery time that differs from its event time; the restart test expects
        // it back as notification-datetime.
        ASSERT_TRUE(
            EventDAO::markSent(connection, ids.at(1), QDateTime::fromString("2024-02-01 00:00:01.000", timeFormat)));
    }

    // The ids of the answer's events, as row numbers (1 to 5) of the stored events.
    QList<int> rowNumbers(const HttpAnswer& answer) const
    {
        // An id that is not in ids gives indexOf -1 and so the number 0, which matches no expected
        // row. A body that is no JSON array gives an empty list.
        QList<int> numbers;
        for (const QJsonValue& event : QJsonDocument::fromJson(answer.body).array())
            numbers << ids.indexOf(event.toObject().value("id").toInt()) + 1;
        return numbers;
    }

    // Counts in the table directly, so a status change is proved by the stored rows and not by
    // another endpoint's answer.
    int rowsWithStatus(EventStatus status) const
    {
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE STATUS = ?"), {int(status)})
            .toInt();
    }

    // Database ids in insertion order: row n of the expectations is ids.at(n - 1).
    QList<int> ids;
};

}  // namespace

TEST_P(EventEndpointsTest, ListsAreFilteredSortedAndPagedAlikeOnBothServers)
{
    // No sort is asked for here, so only the number of events is compared and not their order.
    const HttpAnswer all = session->ask("GET", "/v2/events");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.header("content-range"), QStringLiteral("items */5"));
    EXPECT_EQ(rowNumbers(all).size(), 5);

    const struct {
        const char* query;
        const char* items;  // the Range header's value; none when null
        int status;
        const char* contentRange;
        QList<int> rows;
    } cases[] = {
        {"sort-by-desc=date", nullptr, 200, "items */5", {3, 2, 5, 1, 4}},
        {"sort-by-asc=date&sort-by-desc=event-type", nullptr, 200, "items */5", {4, 1, 5, 2, 3}},
        {"event-type=RUNNING-OUT-FREE-SPACE&sort-by-asc=date", nullptr, 200, "items */2", {2, 3}},
        {"status=failed&sort-by-desc=date", nullptr, 200, "items */2", {3, 5}},
        {"subscriber=email://a@x.org&sort-by-asc=date", nullptr, 200, "items */2", {4, 5}},
        {"event-date-after=20240105&event-date-before=20240131&sort-by-asc=date", nullptr, 200, "items */3", {1, 5, 2}},
        {"event-date=20240201", nullptr, 200, "items */1", {3}},
        {"event-date=20240202", nullptr, 200, "items 0/0", {}},
        {"sort-by-asc=date", "items=1-2", 206, "items 1-2/5", {1, 5}},
        {"sort-by-asc=date", "items=4-9", 206, "items 4-4/5", {3}},
        {"sort-by-asc=date", "items=5-9", 200, "items 0/5", {}},
        {"status=sent&sort-by-asc=date", "items=0-0", 206, "items 0-0/2", {4}},
        {"status=sent&sort-by-asc=date", "items=7-8", 200, "items 0/2", {}},
    };
    std::vector<AdminServer::Request> requests;
    for (const auto& c : cases) {
        requests.push_back({"GET", QStringLiteral("/v2/events?") + c.query,
                            c.items ? eventEndpointsTestRange(c.items) : QStringList()});
    }
    const std::vector<HttpAnswer> answers = session->askEach(requests);
    // Answers are matched to cases by index, so a differing count must end the test before the
    // loop.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(answers[i].status, c.status) << c.query;
        EXPECT_EQ(answers[i].header("content-range"), QLatin1String(c.contentRange)) << c.query;
        EXPECT_EQ(rowNumbers(answers[i]), c.rows) << c.query;
    }
}

TEST_P(EventEndpointsTest, RefusedFiltersNameTheFirstBadValue)
{
    // Dates are eight digits, yyyyMMdd: dashes, month 13, 30 February and a seven-digit text are
    // all refused. Sort names and subscriber schemes are case-sensitive, whereas the list test
    // passes an event type in capitals. With both the type and the date wrong, the answer names
    // the type, which stands first in the query.
    const struct {
        const char* query;
        const char* message;
    } cases[] = {
        {"sort-by-asc=Date", "Incorrect sort parameter specified."},
        {"event-type=new-study", "Incorrect type parameter specified."},
        {"event-type=new-study&event-date=2024-01-31", "Incorrect type parameter specified."},
        {"status=done", "Incorrect status parameter specified."},
        {"event-date=2024-01-31", "Incorrect date parameter specified."},
        {"event-date=20241301", "Incorrect date parameter specified."},
        {"event-date-after=20240230", "Incorrect date parameter specified."},
        {"event-date-before=2024013", "Incorrect date parameter specified."},
        {"subscriber=mailto:a", "Incorrect subscriber parameter specified."},
        {"subscriber=EMAIL://a", "Incorrect subscriber parameter specified."},
        {"subscriber=ftp://a", "Incorrect subscriber parameter specified."},
    };
    std::vector<AdminServer::Request> requests;
    for (const auto& c : cases)
        requests.push_back({"GET", QStringLiteral("/v2/events?") + c.query, {}});
    const std::vector<HttpAnswer> answers = session->askEach(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, 400) << cases[i].query;
        EXPECT_EQ(answers[i].body, QByteArray(cases[i].message)) << cases[i].query;
    }
    // A range in another unit than items is refused with 416, and accept-ranges tells the client
    // which unit to use.
    const HttpAnswer bytes = session->ask("GET", "/v2/events", eventEndpointsTestRange("bytes=0-9"));
    EXPECT_EQ(bytes.status, 416);
    EXPECT_EQ(bytes.header("accept-ranges"), QStringLiteral("items"));
}

TEST_P(EventEndpointsTest, SingleEventsAreRestartedOrRemovedAndOldOnesCleanedUp)
{
    const QString second = QStringLiteral("/v2/events/%1").arg(ids.at(1));
    const HttpAnswer restarted = session->ask("POST", second + "/restart");
    ASSERT_EQ(restarted.status, 200);
    // Restarting sets the status back to pending but keeps the earlier delivery time. The context
    // comes back as a text holding JSON, not as a nested object.
    const QJsonObject expected{{"context", R"({"uid":"1.2"})"},
                               {"datetime", "2024-01-31 23:59:59.500"},
                               {"event-type", "running-out-free-space"},
                               {"id", ids.at(1)},
                               {"notification-datetime", "2024-02-01 00:00:01.000"},
                               {"status", "pending"},
                               {"subscriber", "email://b@x.org"}};
    EXPECT_EQ(jsonOf(restarted), expected);
    const QJsonArray first
        = QJsonDocument::fromJson(session->ask("GET", "/v2/events?event-date=20240105").body).array();
    ASSERT_EQ(first.size(), 1);
    // Row 1 was never delivered, so the member must be present and null; a missing member would
    // read as undefined, which does not equal null.
    EXPECT_EQ(first.at(0).toObject().value("notification-datetime"), QJsonValue());

    // An id that is no number is a malformed request (400); a well-formed id without an event is
    // 404. Both requests on a single event follow this.
    const std::pair<QString, int> missing[] = {{"/v2/events/abc", 400}, {"/v2/events/999999", 404}};
    for (const auto& [path, status] : missing) {
        EXPECT_EQ(session->ask("DELETE", path).status, status) << path.toStdString();
        EXPECT_EQ(session->ask("POST", path + "/restart").status, status) << path.toStdString();
    }
    EXPECT_EQ(session->ask("DELETE", QStringLiteral("/v2/events/%1").arg(ids.at(0))).status, 204);
    EXPECT_EQ(db->rowCount("NOTIFICATION_EVENTS"), 4);

    // Row 1 is gone and row 2 is pending since its restart. Restarting the failed rows 3 and 5
    // makes three pending events, and leaves row 4 as the one sent event for the cleanup.
    EXPECT_EQ(session->ask("POST", "/v2/events/restart-failed").status, 204);
    EXPECT_EQ(rowsWithStatus(EventStatus::Failed), 0);
    EXPECT_EQ(rowsWithStatus(EventStatus::Pending), 3);
    // Only the sent event, long past its lifetime, goes.
    EXPECT_EQ(session->ask("POST", "/v2/events/cleanup").status, 204);
    EXPECT_EQ(db->rowCount("NOTIFICATION_EVENTS"), 3);
    EXPECT_EQ(rowsWithStatus(EventStatus::Sent), 0);
}

TEST_P(EventEndpointsTest, TypeAndStatusNames)
{
    // The whole text is compared, so the order and exact spelling of the names,
    // "unavailiable-storage" included, are part of the interface.
    EXPECT_EQ(compactJson(session->ask("GET", "/v2/events/types")),
              QByteArray(R"(["test","save-file-failed","running-out-free-space","free-space-is-over",)"
                         R"("unavailiable-storage","mwl-status-changed","new-study-received","new-series-received"])"));
    EXPECT_EQ(compactJson(session->ask("GET", "/v2/events/statuses")), QByteArray(R"(["pending","sent","failed"])"));
}

TEST_P(EventEndpointsTest, DeliverySettingsTakeWholePositiveValues)
{
    const QString path = QStringLiteral("/v2/events/settings");
    // With nothing stored yet, the answer shows the defaults 5, 10 and 24.
    EXPECT_EQ(compactJson(session->ask("GET", path)),
              QByteArray(R"({"attemptsProcessEvent":5,"canChange":true,"checkInterval":10,"eventLifetime":24,)"
                         R"("needRestart":false})"));
    // A client's mistake is 400, a refused value named as a missing one is.
    const struct {
        const char* body;
        int status;
        const char* reason;
    } refused[] = {
        {R"({"attemptsProcessEvent": 3, "checkInterval": 0, "eventLifetime": 5})", 400,
         "request json has an invalid checkInterval"},
        {R"({"attemptsProcessEvent": 3, "checkInterval": null, "eventLifetime": 5})", 400,
         "request json has an invalid checkInterval"},
        {R"({"attemptsProcessEvent": 3, "checkInterval": "often", "eventLifetime": 5})", 400,
         "request json has an invalid checkInterval"},
        {R"({"attemptsProcessEvent": -3, "checkInterval": 15, "eventLifetime": 5})", 400,
         "request json has an invalid attemptsProcessEvent"},
        {R"({"attemptsProcessEvent": 3, "checkInterval": 15})", 400, "request json has no eventLifetime"},
        {"not json", 400, "request json is not valid JSON: illegal value at byte 1"},
    };
    for (const auto& c : refused) {
        const HttpAnswer answer = session->sendBytes("PUT", path, "application/json", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, QByteArray(c.reason)) << c.body;
    }
    // Two of the refused bodies carry a valid checkInterval of 15, so a partial write before the
    // refusal would show up here.
    EXPECT_EQ(setting(EventsSettings::checkIntervalKey), QString());

    // Values are converted before the check: 2.6 rounds to 3, the text "15" becomes 15 and true
    // becomes 1. The text/plain content type is accepted as well.
    const HttpAnswer changed = session->sendBytes(
        "PUT", path, "text/plain", R"({"attemptsProcessEvent": 2.6, "checkInterval": "15", "eventLifetime": true})");
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(compactJson(changed),
              QByteArray(R"({"attemptsProcessEvent":3,"canChange":true,"checkInterval":15,)"
                         R"("eventLifetime":1,"needRestart":true})"));
    EXPECT_EQ(setting(EventsSettings::checkIntervalKey), QStringLiteral("15"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(EventEndpointsTest);
