/*
 * Posts to /v2/sender and checks how bad requests are refused: 400 for a body that can't be used,
 * 404 for a study or series with nothing stored. Both refusal tests read the session list from
 * uploads() after the answers, because a refusal must not leave a session behind. The third test
 * creates a session directly in uploads() and waits for the idle timeout to drop it.
 */
#include "AdminDataSession.h"

#include "settings/HttpServiceSettings.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QJsonDocument>

namespace {

class SenderEndpointsTest : public AdminDataSession {
protected:
    SenderEndpointsTest() : AdminDataSession(0) { }
};

}  // namespace

// A body the session can't use is the client's error, whatever is wrong with it.
TEST_P(SenderEndpointsTest, UnusableBodiesAre400)
{
    // Well formed, so the rows that use it can be refused only for their missing or unknown study
    // or series.
    const QJsonObject destination{{"url", "http://127.0.0.1:9/v2/receiver"}};
    const struct {
        const char* what;
        const char* dataType;
        QByteArray body;
    } cases[] = {
        {"not JSON", "dicom", "{\"destination\":"},
        {"empty", "dicom", ""},
        {"array", "dicom", "[1,2]"},
        {"no destination", "dicom", R"({"studyUid":"1.2.3"})"},
        {"destination not an object", "dicom", R"({"destination":"x","studyUid":"1.2.3"})"},
        {"not an http URL", "dicom", R"({"destination":{"url":"ftp://h/x"},"studyUid":"1.2.3"})"},
        {"neither study nor series", "dicom", QJsonDocument(QJsonObject{{"destination", destination}}).toJson()},
        {"raw without series", "raw", QJsonDocument(QJsonObject{{"destination", destination}}).toJson()},
        {"raw with an unknown series", "raw",
         QJsonDocument(QJsonObject{{"destination", destination}, {"seriesUid", "1.2.999"}}).toJson()},
    };
    for (const auto& row : cases) {
        const HttpAnswer answer
            = send(QStringLiteral("POST"), QStringLiteral("/v2/sender?data-type=") + row.dataType, row.body);
        EXPECT_EQ(answer.status, 400) << row.what << ": " << answer.body.toStdString();
    }
    // No refused session stays behind: the client never learnt its id.
    EXPECT_TRUE(uploads().sessions().isEmpty());
}

TEST_P(SenderEndpointsTest, StudyOrSeriesWithNothingStoredIs404)
{
    const QJsonObject destination{{"url", "http://127.0.0.1:9/v2/receiver"}};
    for (const char* key : {"studyUid", "seriesUid"}) {
        // The key comes from the loop, so each request names just one of the two UIDs.
        const QJsonObject body{{"destination", destination}, {key, "1.2.826.0.1.3680043.2.1125.99"}};
        const HttpAnswer answer
            = send(QStringLiteral("POST"), QStringLiteral("/v2/sender?data-type=dicom"), QJsonDocument(body).toJson());
        EXPECT_EQ(answer.status, 404) << key << ": " << answer.body.toStdString();
    }
    EXPECT_TRUE(uploads().sessions().isEmpty());
}

TEST_P(SenderEndpointsTest, ASessionNeverStartedIsDroppedAfterTheIdleTime)
{
    ASSERT_TRUE(HttpServiceSettings::instance()->setImportSessionTimeout(1));
    // Created without a request, so nothing starts it. The id is kept to ask for the session once
    // it has gone.
    const qint64 id = uploads().create()->id();
    EXPECT_EQ(uploads().sessions().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return uploads().sessions().isEmpty(); }, 10000));
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/sender/%1").arg(id)).status, 404);
}

// TEST_P only defines tests; without this line none of them would run.
INSTANTIATE_FOR_BOTH_DIALECTS(SenderEndpointsTest);
