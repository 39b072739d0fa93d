#include "http/MultipartBodyWriter.h"
#include "http/Request.h"
#include "http/Response.h"
#include "http/StreamedBodyWriter.h"

#include <QBuffer>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using Http::Headers;
using Http::Request;
using Http::Response;
using Http::ResponseData;

namespace {

const QByteArray corsLines = "Access-Control-Allow-Origin: *\r\n"
                             "Access-Control-Allow-Methods: GET,HEAD,PUT,PATCH,POST,DELETE\r\n"
                             "Access-Control-Allow-Headers: *\r\n"
                             "Access-Control-Expose-Headers: *\r\n";

QByteArray sent(ResponseData answer, const Request& request = Request())
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Response response(&buffer, request);
    EXPECT_TRUE(response.send(std::move(answer)));
    EXPECT_FALSE(response.isStreaming());
    return buffer.data();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

// A body of three pieces made as it is sent: "one", "two" and "three".
class ThreePiecesBodyWriter : public Http::StreamedBodyWriter {
protected:
    bool produce(QByteArray& piece, qint64) override
    {
        static const QList<QByteArray> pieces{"one", "two", "three"};
        piece += pieces.at(m_next++);
        return m_next == pieces.size();
    }

private:
    int m_next = 0;
};

}  // namespace

TEST(HttpResponse, BodiesOfUnknownLengthGoOutInChunksOrUntilTheConnectionCloses)
{
    Request http10;
    http10.httpMinor = 0;
    struct Case {
        Request request;
        QByteArray expected;
        bool closes;
    };
    const QList<Case> cases{
        {Request(),
         "HTTP/1.1 200 OK\r\n" + corsLines
             + "Transfer-Encoding: chunked\r\n\r\n3\r\none\r\n3\r\ntwo\r\n5\r\nthree\r\n0\r\n\r\n",
         false},
        {http10, "HTTP/1.0 200 OK\r\n" + corsLines + "Connection: close\r\n\r\nonetwothree", true},
    };
    for (const Case& c : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        Response response(&buffer, c.request);
        ResponseData answer;
        answer.body = std::make_unique<ThreePiecesBodyWriter>();
        EXPECT_TRUE(response.send(std::move(answer)));
        EXPECT_FALSE(response.isStreaming());
        EXPECT_EQ(buffer.data(), c.expected);
        EXPECT_EQ(response.closesConnection(), c.closes);
    }
}

TEST(HttpResponse, HeadsCarryStatusVersionCorsAndLength)
{
    Request http10;
    http10.httpMinor = 0;
    ResponseData ownOrigin = ResponseData::ok();
    Headers::add(ownOrigin.headers, "Access-Control-Allow-Origin", "https://a");
    ResponseData ownLength = ResponseData::ok();
    Headers::add(ownLength.headers, "Content-Length", "7");
    ResponseData teapot;
    teapot.status = 418;

    struct Case {
        QByteArray bytes;
        QByteArray expected;
    };
    const QList<Case> cases{
        {sent(ResponseData::ok()), "HTTP/1.1 200 OK\r\n" + corsLines + "Content-Length: 0\r\n\r\n"},
        {sent(ResponseData::ok(), http10), "HTTP/1.0 200 OK\r\n" + corsLines + "Content-Length: 0\r\n\r\n"},
        {sent(std::move(teapot)), "HTTP/1.1 418\r\n" + corsLines + "Content-Length: 0\r\n\r\n"},
        {sent(ResponseData::badRequest("")), "HTTP/1.1 400 Bad Request\r\n" + corsLines + "Content-Length: 0\r\n\r\n"},
        {sent(ResponseData::badRequest("why")),
         "HTTP/1.1 400 Bad Request\r\ncontent-type: text/plain; charset=UTF-8\r\n" + corsLines
             + "Content-Length: 3\r\n\r\nwhy"},
        {sent(std::move(ownOrigin)),
         "HTTP/1.1 200 OK\r\naccess-control-allow-origin: https://a\r\n"
             + corsLines.mid(corsLines.indexOf("Access-Control-Allow-Methods")) + "Content-Length: 0\r\n\r\n"},
        {sent(std::move(ownLength)), "HTTP/1.1 200 OK\r\ncontent-length: 7\r\n" + corsLines + "\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, c.expected);
}

TEST(HttpResponse, OneAnswerPerRequestAndAHeadAnswerHasNoBody)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Request request;
    Response response(&buffer, request);
    EXPECT_TRUE(response.send(ResponseData::text("x")));
    const qint64 size = buffer.size();
    EXPECT_FALSE(response.send(ResponseData::ok()));
    EXPECT_EQ(buffer.size(), size);
    response.reset();
    request.method = "HEAD";
    EXPECT_TRUE(response.send(ResponseData::text("hello")));
    EXPECT_TRUE(buffer.data().mid(static_cast<int>(size)).endsWith("Content-Length: 5\r\n\r\n"));
}

TEST(HttpResponse, JsonAnswersAreIndentedWithSortedMembers)
{
    const QByteArray bytes = sent(ResponseData::jsonObject({{"b", 1}, {"a", true}}));
    EXPECT_TRUE(bytes.contains("content-type: application/json; charset=UTF-8\r\n"));
    EXPECT_TRUE(bytes.endsWith("{\n    \"a\": true,\n    \"b\": 1\n}\n"));
}

TEST(HttpMultipartBodyWriter, AnnouncedLengthMatchesTheBytesWritten)
{
    QTemporaryDir dir;
    const QString empty = writeFile(dir, "empty", {});
    const QString data = writeFile(dir, "data", "file-bytes");
    Http::MultipartPart memory;
    memory.boundary = "b0";
    Headers::add(memory.headers, "Content-Type", "application/dicom");
    memory.data = "in-memory";
    Http::MultipartPart fromFile{{}, "b0", data, {}};
    Http::MultipartPart emptyFile{{}, "b0", empty, {}};
    Http::MultipartPart missingFile{{}, "b0", dir.filePath("missing"), {}};

    Http::MultipartBodyWriter writer({memory, fromFile, emptyFile, missingFile});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writer.write(&buffer));
    EXPECT_EQ(buffer.data(),
              QByteArray("--b0\r\ncontent-type: application/dicom\r\n\r\nin-memory\r\n"
                         "--b0\r\n\r\nfile-bytes\r\n"
                         "--b0\r\n\r\n\r\n"
                         "--b0\r\n\r\n\r\n"
                         "--b0--"));
    EXPECT_EQ(writer.size(), buffer.size());
}

TEST(HttpBodyWriter, AFileThatVanishesBreaksTheBodyOff)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "gone", "0123456789");
    ResponseData answer;
    answer.setFileBody(path, 2, 5);
    EXPECT_EQ(answer.body->size(), 5);
    QFile::remove(path);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_FALSE(answer.body->write(&buffer));
}

TEST(HttpBodyWriter, FileStretchesComeOutWhateverTheBudget)
{
    QTemporaryDir dir;
    QByteArray content;
    for (int i = 0; i < 1000; ++i)
        content += static_cast<char>(i % 251);
    const QString path = writeFile(dir, "f", content);
    for (const qint64 budget : {1, 7, 300, 5000}) {
        ResponseData answer;
        answer.setFileBody(path, 10, 900);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        while (!answer.body->atEnd())
            ASSERT_TRUE(answer.body->writeNext(&buffer, budget));
        EXPECT_EQ(buffer.data(), content.mid(10, 900)) << budget;
    }
}
