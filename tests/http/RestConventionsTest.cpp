#include "http/ContentNegotiation.h"
#include "http/DocumentBody.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"

#include <QBuffer>
#include <QJsonDocument>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using Http::DocumentBody;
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

QByteArray writtenBody(const ResponseData& answer)
{
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    answer.body->write(&written);
    return written.data();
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
        QString refusalText;  // the endpoint's own wording of a body it can't use
    };
    const QString addressIsEmpty = QStringLiteral("Address is empty");
    const QStringList address{QStringLiteral("address")};
    const QByteArray tooLarge = "{\"address\":\"" + QByteArray(int(DocumentBody::limit()), 'a') + "\"}";
    const QList<Case> cases{
        {R"({"a":1,"b":2})", {"a", "b"}, 200, "", false},
        {R"({"b":2})", {"a", "b"}, 400, "request json has no a", true},
        {R"([1,2])", {"a"}, 400, "request json has no a", true},
        {R"([1,2])", {}, 200, "", true},
        {"{broken", {"a"}, 400, "request json is not valid JSON: unterminated object at byte 2", true},
        {"", {}, 400, "request json is not valid JSON: illegal value at byte 0", true},
        // A NUL anywhere is refused before the required keys are looked for, naming where it lies.
        {R"({"certFile":"a\u0000.crt"})", {"certFile"}, 400, "request json has a NUL character in certFile", true},
        {R"({"b":"x\u0000"})", {"a"}, 400, "request json has a NUL character in b", true},
        {R"({"step":[{"a":"CT"},{"a":"\u0000"}]})", {}, 400, "request json has a NUL character in step[1].a", true},
        {R"([["", "\u0000"]])", {}, 400, "request json has a NUL character in [0][1]", true},
        {R"({"a":{"b\u0000":1}})", {}, 400, "request json has a NUL character in the name of a member of a", true},
        {R"({"\u0000":1})", {}, 400, "request json has a NUL character in the name of a member of the body", true},
        {R"({"a":"\\u0000"})", {"a"}, 200, "", false},
        // An endpoint's wording replaces only the reasons of a body that is not JSON or lacks a key.
        {"{", address, 400, "Address is empty", true, addressIsEmpty},
        {"{}", address, 400, "Address is empty", true, addressIsEmpty},
        {R"({"address":"\u0000"})", address, 400, "request json has a NUL character in address", true, addressIsEmpty},
        {tooLarge, address, 413, "The request body is larger than this server takes", true, addressIsEmpty},
        {R"({"address":"x"})", address, 200, "", false, addressIsEmpty},
    };
    for (const Case& c : cases) {
        ResponseData answer;
        const QJsonObject object = Http::parseRequestJson(withBody(c.body), c.required, &answer, c.refusalText);
        const std::string shown = c.body.left(40).toStdString();
        EXPECT_EQ(answer.status, c.status) << shown;
        EXPECT_EQ(writtenBody(answer), c.answerBody) << shown;
        EXPECT_EQ(object.isEmpty(), c.emptyResult) << shown;
        if (c.status != 200) {
            EXPECT_EQ(Headers::value(answer.headers, Headers::contentType), "text/plain; charset=UTF-8");
        }
    }
    EXPECT_TRUE(Http::parseRequestJson(withBody("{"), {}, nullptr).isEmpty());
    EXPECT_TRUE(Http::parseRequestJson(withBody(R"({"a":"\u0000"})"), {}, nullptr).isEmpty());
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
