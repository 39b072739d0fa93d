#include "SettingsEndpointsFixture.h"

#include "settings/ServerState.h"
#include "support/SignalCounter.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString schedulePath = QStringLiteral("/v2/tasks/schedule");

QString itemPath(const QString& id)
{
    return schedulePath + QLatin1Char('/') + id;
}

QString itemPath(int id)
{
    return itemPath(QString::number(id));
}

class TasksScheduleEndpointsTest : public SettingsEndpointsFixture {
protected:
    HttpAnswer post(const char* body) const
    {
        return m_session->sendBytes("POST", schedulePath, "application/json", body);
    }

    int rowCount() const { return m_db.rowCount(QStringLiteral("TASKS_SCHEDULE")); }
};

QJsonObject item(int id, int type, int day, const char* start, const char* end)
{
    return {{"id", id}, {"taskType", type}, {"dayOfWeek", day}, {"startTime", start}, {"endTime", end}};
}

}  // namespace

TEST_P(TasksScheduleEndpointsTest, WindowsAreCreatedListedChangedAndRemoved)
{
    SignalCounter reload(&m_session->state(), &ServerState::updateServerState);
    const HttpAnswer created
        = post(R"({"id": 99, "taskType": 1, "dayOfWeek": 2, "startTime": "01:30", "endTime": "05:00:00"})");
    ASSERT_EQ(created.status, 201);
    EXPECT_TRUE(created.header("location").isEmpty());
    const int id = jsonOf(created).value("id").toInt();
    EXPECT_NE(id, 99) << "the database chooses the id";
    EXPECT_EQ(jsonOf(created), item(id, 1, 2, "01:30:00", "05:00:00"));
    EXPECT_EQ(reload.count(), 1);

    const HttpAnswer second
        = post(R"({"taskType": 9, "dayOfWeek": 12, "startTime": "01:00:00", "endTime": "01:00:00"})");
    ASSERT_EQ(second.status, 201);
    const int secondId = jsonOf(second).value("id").toInt();

    const HttpAnswer list = m_session->ask("GET", schedulePath);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.header("content-range"), QStringLiteral("items */2"));
    EXPECT_EQ(QJsonDocument::fromJson(list.body).array(),
              (QJsonArray{item(id, 1, 2, "01:30:00", "05:00:00"), item(secondId, 9, 12, "01:00:00", "01:00:00")}));

    const HttpAnswer changed = m_session->sendJson("PUT", itemPath(id), item(secondId, 0, 6, "22:00", "23:59:59"));
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(jsonOf(changed), item(id, 0, 6, "22:00:00", "23:59:59"));
    EXPECT_EQ(jsonOf(m_session->ask("GET", itemPath(id))), item(id, 0, 6, "22:00:00", "23:59:59"));
    EXPECT_EQ(reload.count(), 3);

    EXPECT_EQ(m_session->ask("DELETE", itemPath(id)).status, 204);
    EXPECT_EQ(m_session->ask("GET", itemPath(id)).status, 404);
    EXPECT_EQ(m_session->ask("DELETE", itemPath(id)).status, 404);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(reload.count(), 4);
}

TEST_P(TasksScheduleEndpointsTest, TimesMustFormAWindowWithinOneDay)
{
    struct Case {
        const char* body;
        int status;
        const char* text;  // the reason of a refusal, else the stored start time
        const char* end;
    };
    const char* noMember = "request json has none of taskType, dayOfWeek, startTime, endTime";
    const Case cases[] = {
        {R"({"startTime": "22:00", "endTime": "06:00"})", 400, "request json has an invalid endTime", nullptr},
        {R"({"startTime": "01:00:00"})", 400, "request json has an invalid endTime", nullptr},
        {R"({"endTime": "06:00"})", 400, "request json has an invalid startTime", nullptr},
        {R"({"startTime": "7:05", "endTime": "08:00"})", 400, "request json has an invalid startTime", nullptr},
        {R"({"startTime": "24:00", "endTime": "23:00"})", 400, "request json has an invalid startTime", nullptr},
        {R"({"taskType": 2})", 201, "", ""},
        {R"({"startTime": "00:00", "endTime": "23:59:59"})", 201, "00:00:00", "23:59:59"},
        {"{}", 400, noMember, nullptr},
        {R"({"x": 1})", 400, noMember, nullptr},
        {"[]", 400, noMember, nullptr},
        {"not json", 400, "request json is not valid JSON: illegal value at byte 1", nullptr},
    };
    for (const Case& c : cases) {
        const int rowsBefore = rowCount();
        const HttpAnswer answer = post(c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        if (c.status != 201) {
            EXPECT_EQ(answer.body, QByteArray(c.text)) << c.body;
            EXPECT_EQ(rowCount(), rowsBefore) << c.body;
            continue;
        }
        const QJsonObject stored = jsonOf(answer);
        EXPECT_EQ(stored.value("startTime").toString(), QLatin1String(c.text)) << c.body;
        EXPECT_EQ(stored.value("endTime").toString(), QLatin1String(c.end)) << c.body;
    }
    EXPECT_EQ(m_session->sendBytes("POST", schedulePath, "text/plain", R"({"taskType": 2})").status, 415);
}

TEST_P(TasksScheduleEndpointsTest, RefusedChangesLeaveTheRowAsItWas)
{
    const HttpAnswer created = post(R"({"taskType": 1, "dayOfWeek": 2, "startTime": "01:00", "endTime": "02:00"})");
    ASSERT_EQ(created.status, 201);
    const int id = jsonOf(created).value("id").toInt();
    const QJsonObject original = jsonOf(created);
    const QJsonObject valid = item(id, 3, 4, "03:00", "04:00");

    for (const char* path : {"0", "-1", "abc"})
        EXPECT_EQ(m_session->sendJson("PUT", itemPath(QLatin1String(path)), valid).status, 400) << path;
    EXPECT_EQ(m_session->sendJson("PUT", itemPath(id + 100), valid).status, 404);
    QJsonObject noEnd = valid;
    noEnd.remove("endTime");
    EXPECT_EQ(m_session->sendJson("PUT", itemPath(id), noEnd).status, 400);
    EXPECT_EQ(m_session->sendJson("PUT", itemPath(id), item(id, 3, 4, "05:00", "04:00")).status, 400);
    EXPECT_EQ(m_session->sendBytes("PUT", itemPath(id), "text/plain", QJsonDocument(valid).toJson()).status, 415);
    EXPECT_EQ(jsonOf(m_session->ask("GET", itemPath(id))), original);

    // A path id that is no number looks up id 0.
    EXPECT_EQ(m_session->ask("GET", itemPath(QStringLiteral("abc"))).status, 404);
    EXPECT_EQ(m_session->ask("DELETE", itemPath(QStringLiteral("abc"))).status, 404);
    EXPECT_EQ(rowCount(), 1);
}

TEST_P(TasksScheduleEndpointsTest, OlderIndexEntriesListTodaysUpdateWindow)
{
    m_db.insertStudies(1, QStringLiteral("1.2.3"));
    m_db.exec(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) SELECT ID, 2.1 FROM DICOM_SERIES"));
    const HttpAnswer list = m_session->ask("GET", schedulePath);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.header("content-range"), QStringLiteral("items */1"));
    EXPECT_EQ(QJsonDocument::fromJson(list.body).array(),
              QJsonArray{item(-1, 3, QDate::currentDate().dayOfWeek() - 1, "00:00:00", "23:59:00")});
    EXPECT_EQ(m_session->ask("GET", itemPath(-1)).status, 404);

    m_db.exec(QStringLiteral("DROP TABLE SERIES_STATUSES"));
    EXPECT_EQ(m_session->ask("GET", schedulePath).status, 500);
}

INSTANTIATE_FOR_BOTH_DIALECTS(TasksScheduleEndpointsTest);
