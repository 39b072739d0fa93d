#include "AdminDataSession.h"

#include "support/TestDatabase.h"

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
}

INSTANTIATE_FOR_BOTH_DIALECTS(SenderEndpointsTest);
