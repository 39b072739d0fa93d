#include "http/ContentNegotiation.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"

#include <QBuffer>
#include <QJsonDocument>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using Http::Headers;
using Http::ItemsRangePaging;
using Http::Request;
using Http::ResponseData;

namespace {

Request withRange(const QString& range)
{
    Request request;
    if (!range.isEmpty())
        Headers::add(request.headers, "Range", range);
    return request;
}

QJsonArray rows(qint64 first, qint64 count)
{
    QJsonArray array;
    for (qint64 i = first; i < first + count; ++i)
        array << static_cast<int>(i);
    return array;
}

Request withBody(const QByteArray& body)
{
    Request request;
    request.body = body;
    return request;
}

}  // namespace

TEST(HttpItemsRangePaging, PagesOfTwentyFiveRows)
{
    constexpr qint64 total = 25;
    struct Case {
        QString range;
        int status;
        QString contentRange;
        int rowCount;
    };
    const QList<Case> cases{
        {"items=0-9", 206, "items 0-9/25", 10},
        {"items=20-29", 206, "items 20-24/25", 5},
        {"items=30-39", 200, "items 0/25", 0},
        {"items=5-", 206, "items 5-24/25", 20},
        {"items=-9", 206, "items 0-9/25", 10},
        {"items=0-", 200, "items */25", 25},
        {"", 200, "items */25", 25},
        {"items=0-999999999999", 206, "items 0-24/25", 25},
        {"items=999999999999-", 200, "items 0/25", 0},
        {"items=999999999999-9999999999999", 200, "items 0/25", 0},
    };
    for (const Case& c : cases) {
        const ItemsRangePaging paging(withRange(c.range));
        ASSERT_FALSE(paging.refusal()) << c.range.toStdString();
        // What the data-access objects are handed as int.
        EXPECT_EQ(int(paging.limit()), paging.limit()) << c.range.toStdString();
        EXPECT_EQ(int(paging.offset()), paging.offset()) << c.range.toStdString();
        EXPECT_GT(paging.limit(), 0) << c.range.toStdString();
        const qint64 count = qBound<qint64>(0, qMin(paging.limit(), total - paging.offset()), total);
        const ResponseData answer = paging.answer(rows(paging.offset(), count), total);
        EXPECT_EQ(answer.status, c.status) << c.range.toStdString();
        EXPECT_EQ(Headers::value(answer.headers, "content-range"), c.contentRange) << c.range.toStdString();
        EXPECT_EQ(count, c.rowCount) << c.range.toStdString();
    }
}

TEST(HttpItemsRangePaging, BytesAndBrokenRangesAreRefused)
{
    const std::optional<ResponseData> bytes = ItemsRangePaging(withRange("bytes=0-9")).refusal();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->status, Http::Status::rangeNotSatisfiable);
    EXPECT_EQ(Headers::value(bytes->headers, "accept-ranges"), "items");
    const std::optional<ResponseData> reversed = ItemsRangePaging(withRange("items=9-0")).refusal();
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->status, Http::Status::rangeNotSatisfiable);
    EXPECT_TRUE(reversed->headers.isEmpty());
}

TEST(HttpRequestJson, RequiredKeysAndBrokenBodies)
{
    struct Case {
        QByteArray body;
        QStringList required;
        int status;
        QByteArray answerBody;
        bool emptyResult;
    };
    const QList<Case> cases{
        {R"({"a":1,"b":2})", {"a", "b"}, 200, "", false},
        {R"({"b":2})", {"a", "b"}, 400, "request json has no a", true},
        {R"([1,2])", {"a"}, 400, "request json has no a", true},
        {R"([1,2])", {}, 200, "", true},
        {"{broken", {"a"}, 400, "", true},
        {"", {}, 400, "", true},
    };
    for (const Case& c : cases) {
        ResponseData answer;
        const QJsonObject object = Http::parseRequestJson(withBody(c.body), c.required, &answer);
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        answer.body->write(&written);
        EXPECT_EQ(answer.status, c.status) << c.body.toStdString();
        EXPECT_EQ(written.data(), c.answerBody) << c.body.toStdString();
        EXPECT_EQ(object.isEmpty(), c.emptyResult) << c.body.toStdString();
    }
    EXPECT_TRUE(Http::parseRequestJson(withBody("{"), {}, nullptr).isEmpty());
}

TEST(HttpContentNegotiation, AcceptEntriesAgainstOfferedTypes)
{
    struct Case {
        QString accept;
        QStringList offered;
        QString chosen;
    };
    const QStringList images{"image/jpeg", "image/png"};
    const QList<Case> cases{
        {"", {"application/json"}, "application/json"},
        {"application/zip, application/json", {"application/json", "application/zip"}, "application/json"},
        {"image/*", images, "image/jpeg"},
        {"text/html", images, ""},
        {"*/*", images, "image/jpeg"},
        {"*", images, "image/jpeg"},
        {"text/html, */*", images, "image/jpeg"},
        {"application/json;q=0.5", {"application/dicom+json", "application/json"}, "application/json"},
        {"IMAGE/PNG", images, "image/png"},
    };
    for (const Case& c : cases) {
        Headers headers;
        if (!c.accept.isEmpty())
            Headers::add(headers, "Accept", c.accept);
        EXPECT_EQ(negotiateContentType(Headers::values(headers, "accept"), c.offered), c.chosen)
            << c.accept.toStdString();
    }
}
