#include "http/MultipartParser.h"
#include "http/Request.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using Http::Headers;
using Http::MultipartParser;

TEST(HttpMultipartParser, BodiesSplitIntoTheirParts)
{
    struct Case {
        QString name;
        QString contentType;
        QByteArray body;
        bool ok;
        QList<QByteArray> data;
    };
    const QList<Case> cases{
        {"quoted boundary, CRLF", "multipart/related; type=\"application/dicom\"; boundary=\"abc\"",
         "--abc\r\nContent-Type: application/dicom\r\n\r\nfirst\r\n--abc\r\n\r\nsecond\r\n\r\n--abc--\r\n", true,
         {"first", "second\r\n"}},
        {"unquoted boundary", "multipart/related; boundary=abc; type=application/dicom",
         "--abc\r\nContent-Type: application/dicom\r\n\r\nxyz\r\n--abc--", true, {"xyz"}},
        {"preamble and epilogue", "multipart/mixed; boundary=b",
         "preamble\r\n--b\r\n\r\none\r\n--b--\r\nepilogue", true, {"one"}},
        {"bare LF lines", "multipart/related; boundary=abc", "--abc\nA: b\n\nxyz\n--abc--\n", true, {"xyz"}},
        {"data holding CR and a boundary prefix", "multipart/related; boundary=abc",
         "--abc\r\n\r\nx\r\r\n--abcd\r\n--abc \r\n\r\ny\r\n--abc--", true, {"x\r\r\n--abcd", "y"}},
        {"empty part", "multipart/related; boundary=abc", "--abc\r\n\r\n\r\n--abc--", true, {""}},
        {"no closing delimiter", "multipart/related; boundary=abc", "--abc\r\n\r\nx\r\n", false, {}},
        {"no boundary", "multipart/related", "--abc\r\n\r\nx\r\n--abc--", false, {}},
        {"not multipart", "application/json; boundary=abc", "--abc\r\n\r\nx\r\n--abc--", false, {}},
        {"binary data", "multipart/related; boundary=\"b b\"",
         "--b b\r\n\r\n" + QByteArray("\0\xff\r\n-", 5) + "\r\n--b b--", true, {QByteArray("\0\xff\r\n-", 5)}},
    };
    // Copied out of the body, or as views that point into it.
    for (const bool views : {false, true}) {
        for (const Case& c : cases) {
            const MultipartParser::Result result = MultipartParser::parse(c.contentType, c.body, views);
            EXPECT_EQ(result.ok, c.ok) << c.name.toStdString();
            if (!result.ok)
                continue;
            QList<QByteArray> data;
            for (const Http::MultipartPart& part : result.parts) {
                data << part.data;
                const bool inBody = part.data.constData() >= c.body.constData()
                    && part.data.constData() <= c.body.constData() + c.body.size();
                EXPECT_TRUE(part.data.isEmpty() || inBody == views) << c.name.toStdString();
            }
            EXPECT_EQ(data, c.data) << c.name.toStdString() << (views ? " (views)" : "");
        }
    }
}

TEST(HttpMultipartParser, PartHeadersAreReadAndFolded)
{
    const MultipartParser::Result result = MultipartParser::parse(
        "multipart/form-data; boundary=x",
        "--x\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\nCONTENT-TYPE:  text/plain \r\n\r\nv\r\n--x--");
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.parts.size(), 1);
    const Http::MultipartPart& part = result.parts.first();
    EXPECT_EQ(Headers::value(part.headers, "content-disposition"), "form-data; name=\"a\"");
    EXPECT_EQ(Headers::value(part.headers, "content-type"), "text/plain");
    EXPECT_EQ(part.boundary, "x");
}

TEST(HttpMultipartParser, ContentTypeParameters)
{
    const QString type = "Multipart/Related; type=\"application/dicom; x=1\"; Boundary=\"a\\\"b\"";
    EXPECT_EQ(MultipartParser::mediaType(type), "multipart/related");
    EXPECT_EQ(MultipartParser::parameter(type, "boundary"), "a\"b");
    EXPECT_EQ(MultipartParser::parameter(type, "type"), "application/dicom; x=1");
    EXPECT_EQ(MultipartParser::parameter(type, "start"), "");
}

TEST(HttpMultipartParser, RelatedRequestsOnly)
{
    Http::Request request;
    request.body = "--b\r\n\r\nx\r\n--b--";
    Headers::add(request.headers, "Content-Type", "multipart/form-data; boundary=b");
    EXPECT_TRUE(Http::parseMultipartRelated(request).isEmpty());
    EXPECT_EQ(Http::parseMultipart(request).size(), 1);
    request.headers.clear();
    Headers::add(request.headers, "Content-Type", "multipart/related; boundary=b");
    EXPECT_EQ(Http::parseMultipartRelated(request).size(), 1);
}
