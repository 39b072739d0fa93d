/*
 * Feeds raw bytes to the request parser and checks what it reports through its listener and in the
 * outcome of each feed. A Recorder keeps a copy of the request at the end of the headers and
 * another at the end of the message, and returns the verdicts a test has set beforehand. This
 * shows how pipelining, discarding, pausing, body limits and spooling behave wherever the input is
 * cut.
 */
#include "http/RequestParser.h"

#include "support/QtPrinters.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Http::Request;
using Http::RequestParser;

namespace {

// Records what the parser reports; can pause or discard like the connection does.
class Recorder : public RequestParser::Listener {
public:
    void messageBegin() override { ++begun; }
    RequestParser::Verdict headersComplete(Request& request) override
    {
        // Stored by value, so the snapshot keeps the request as it was before any body arrived.
        headerSnapshots << request;
        return headersVerdict;
    }
    RequestParser::Verdict messageComplete(Request& request) override
    {
        requests << request;
        return completeVerdict;
    }

    int begun = 0;
    QList<Request> headerSnapshots;
    QList<Request> requests;
    // Read at each callback, so a test can change a verdict between two feeds.
    RequestParser::Verdict headersVerdict = RequestParser::Verdict::Proceed;
    RequestParser::Verdict completeVerdict = RequestParser::Verdict::Proceed;
};

RequestParser::Outcome feed(RequestParser& parser, const QByteArray& bytes)
{
    return parser.feed(bytes.constData(), bytes.size());
}

// The second request starts right after the first one's blank line, with no gap, and has another
// version and a body of a declared length.
const QByteArray twoRequests = "GET /first?x=1 HTTP/1.1\r\nHost: h\r\nAccept: a, b\r\n\r\n"
                               "POST /second HTTP/1.0\r\nContent-Length: 5\r\nX-Long-Header-Name: v\r\n\r\nhello";

}  // namespace

TEST(HttpRequestParser, PipelinedRequestsComeOutInOrderWhereverTheBytesAreCut)
{
    // Both ends are included, so the first or the second feed may also be empty and must still
    // count as consumed.
    for (int cut = 0; cut <= twoRequests.size(); ++cut) {
        Recorder recorder;
        RequestParser parser(recorder);
        EXPECT_EQ(feed(parser, twoRequests.left(cut)).status, RequestParser::Status::Consumed) << cut;
        EXPECT_EQ(feed(parser, twoRequests.mid(cut)).status, RequestParser::Status::Consumed) << cut;
        ASSERT_EQ(recorder.requests.size(), 2) << cut;
        const Request& first = recorder.requests.at(0);
        EXPECT_EQ(first.method, "GET");
        EXPECT_EQ(first.url.path(), "/first");
        EXPECT_EQ(first.url.query(), "x=1");
        // The values of a header come back last first: "a, b" gives b, then a.
        EXPECT_EQ(Http::Headers::values(first.headers, "accept"), QStringList({"b", "a"}));
        EXPECT_TRUE(first.body.isEmpty());
        const Request& second = recorder.requests.at(1);
        EXPECT_EQ(second.method, "POST");
        EXPECT_EQ(second.httpMinor, 0);
        // For some cuts the name arrives in two feeds and has to be joined again before it is
        // stored.
        EXPECT_EQ(Http::Headers::value(second.headers, "x-long-header-name"), "v") << cut;
        EXPECT_EQ(second.body.bytes(), "hello");
    }
}

TEST(HttpRequestParser, AHeadersStageSeesNoBodyAndADiscardedBodyIsNotKept)
{
    Recorder recorder;
    recorder.headersVerdict = RequestParser::Verdict::DiscardBody;
    RequestParser parser(recorder);
    // The next request follows the discarded body directly. The three bytes still have to be
    // consumed, or "abcGET" would be read as the next method.
    feed(parser, "PUT /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /y HTTP/1.1\r\n\r\n");
    ASSERT_EQ(recorder.requests.size(), 2);
    EXPECT_TRUE(recorder.headerSnapshots.at(0).body.isEmpty());
    EXPECT_TRUE(recorder.requests.at(0).body.isEmpty());
    EXPECT_EQ(recorder.requests.at(1).url.path(), "/y");
}

TEST(HttpRequestParser, ChunkedTrailersStayOutOfThisAndTheNextRequest)
{
    Recorder recorder;
    RequestParser parser(recorder);
    // The chunks of 3 and 2 bytes make the body abcde. The trailers come after the last chunk and
    // look like headers, but must not be added to this request or carried into the next.
    feed(parser,
         "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\nX-Other: o\r\n\r\n"
         "GET /n HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(recorder.requests.size(), 2);
    EXPECT_EQ(recorder.requests.at(0).body.bytes(), "abcde");
    for (const Request& request : recorder.requests) {
        EXPECT_FALSE(request.headers.contains("x-trailer"));
        EXPECT_FALSE(request.headers.contains("x-other"));
    }
    // Exactly one key, in lower case, so nothing of the previous request is left.
    EXPECT_EQ(recorder.requests.at(1).headers.keys(), QStringList({"host"}));
}

TEST(HttpRequestParser, BodyLimitCountsBytesAsTheyArriveChunkedOrNot)
{
    struct Case {
        QByteArray head;
        QByteArray body;
        qint64 limit;
        RequestParser::Status expected;
    };
    const QByteArray chunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray declared = "POST /c HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    // Only body data counts, not the chunk framing: the first body takes 25 bytes on the wire but
    // holds 5 + 5 = 10, which the limit allows. With 5 + 6 = 11 it is too large.
    const QList<Case> cases{
        {chunked, "5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n", 10, RequestParser::Status::Consumed},
        {chunked, "5\r\n12345\r\n6\r\n678901\r\n0\r\n\r\n", 10, RequestParser::Status::BodyTooLarge},
        {declared, "0123456789", 10, RequestParser::Status::Consumed},
        {declared, "0123456789", 9, RequestParser::Status::BodyTooLarge},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        RequestParser parser(recorder);
        feed(parser, c.head);
        // Set after the headers are in and before the first body byte, so the declared length of
        // 10 has already been read when the limit of 9 applies.
        parser.setBodyLimit(c.limit);
        RequestParser::Outcome outcome;
        // One byte per feed; the loop ends at the first other status so that a later feed cannot
        // replace the outcome under test.
        for (const char byte : c.body) {
            outcome = parser.feed(&byte, 1);
            if (outcome.status != RequestParser::Status::Consumed)
                break;
        }
        EXPECT_EQ(outcome.status, c.expected) << c.body.toStdString() << " limit " << c.limit;
        EXPECT_EQ(recorder.requests.size(), c.expected == RequestParser::Status::Consumed ? 1 : 0);
    }
}

TEST(HttpRequestParser, BadBytesAndUpgradesStopTheParser)
{
    struct Case {
        QByteArray bytes;
        RequestParser::Status expected;
        QString error;
        int completed;
    };
    // A request completed before the bad bytes still counts, as in the third case. The upgrade is
    // no error: its request completes, and the xx behind it belongs to the new protocol.
    const QList<Case> cases{
        {"BREW /pot HTTP/1.1\r\n\r\n", RequestParser::Status::Malformed, "HPE_INVALID_METHOD", 0},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", RequestParser::Status::Malformed, "HPE_INVALID_HEADER_TOKEN", 0},
        {"GET / HTTP/1.1\r\n\r\nBREW / HTTP/1.1\r\n\r\n", RequestParser::Status::Malformed, "HPE_INVALID_METHOD", 1},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nxx", RequestParser::Status::Upgrade,
         "HPE_OK", 1},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        RequestParser parser(recorder);
        const RequestParser::Outcome outcome = feed(parser, c.bytes);
        EXPECT_EQ(outcome.status, c.expected) << c.bytes.toStdString();
        EXPECT_EQ(outcome.error, c.error) << c.bytes.toStdString();
        // The parser stops short of the end, and consumed tells the caller where the unread bytes
        // begin.
        EXPECT_LT(outcome.consumed, c.bytes.size());
        EXPECT_EQ(recorder.requests.size(), c.completed);
    }
}

TEST(HttpRequestParser, ABodyCutShortIsMalformedAtTheEnd)
{
    Recorder recorder;
    RequestParser parser(recorder);
    feed(parser, "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    // Three of ten body bytes are simply an unfinished request until finish() says that no more
    // will come.
    EXPECT_EQ(parser.finish().status, RequestParser::Status::Malformed);
    EXPECT_TRUE(recorder.requests.isEmpty());
}

TEST(HttpRequestParser, APauseAtTheEndOfARequestLeavesTheNextUnread)
{
    Recorder recorder;
    recorder.completeVerdict = RequestParser::Verdict::Pause;
    RequestParser parser(recorder);
    const QByteArray first = "GET /a HTTP/1.1\r\n\r\n";
    const QByteArray bytes = first + "GET /b HTTP/1.1\r\n\r\n";
    const RequestParser::Outcome paused = feed(parser, bytes);
    EXPECT_EQ(paused.status, RequestParser::Status::Paused);
    // Exactly the 19 bytes of the first request are taken; the caller has to keep the rest and
    // feed it again.
    EXPECT_EQ(paused.consumed, first.size());
    EXPECT_EQ(recorder.requests.size(), 1);
    // Changed before the rest is fed, or the second request would pause as well. Feeding is all it
    // takes to go on after a pause.
    recorder.completeVerdict = RequestParser::Verdict::Proceed;
    EXPECT_EQ(feed(parser, bytes.mid(first.size())).status, RequestParser::Status::Consumed);
    ASSERT_EQ(recorder.requests.size(), 2);
    EXPECT_EQ(recorder.requests.at(1).url.path(), "/b");
}

TEST(HttpRequestParser, KeepAliveFollowsVersionAndConnectionHeader)
{
    struct Case {
        QByteArray bytes;
        bool keepAlive;
    };
    // HTTP/1.1 keeps the connection unless told to close it, HTTP/1.0 closes it unless told to
    // keep it.
    const QList<Case> cases{
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // Stops the parser at the end of the headers, so keepAlive() is asked while this request
        // is the current one.
        recorder.headersVerdict = RequestParser::Verdict::Pause;
        RequestParser parser(recorder);
        feed(parser, c.bytes);
        EXPECT_EQ(parser.keepAlive(), c.keepAlive) << c.bytes.toStdString();
    }
}

TEST(HttpRequestParser, BodiesBeyondTheMemoryLimitGoToAFileWhichGoesWithTheRequest)
{
    QTemporaryDir dir;
    Recorder recorder;
    RequestParser parser(recorder);
    // A body of exactly 8 bytes stays in memory; the chunked one reaches 5 + 4 = 9 and goes to a
    // file.
    parser.setSpooling(8, dir.path());
    QString spooled;
    {
        feed(parser,
             "POST /a HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678"
             "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n");
        // The limit is crossed only in this second feed, so the five bytes already held have to be
        // in the file before these four.
        feed(parser, "4\r\n6789\r\n0\r\n\r\n");
        ASSERT_EQ(recorder.requests.size(), 2);
        const Http::RequestBody& small = recorder.requests.at(0).body;
        const Http::RequestBody& large = recorder.requests.at(1).body;
        EXPECT_TRUE(small.filePath().isEmpty());
        EXPECT_EQ(small.bytes(), "12345678");
        // The path is copied out because the body it belongs to is gone by the time the file is
        // looked for.
        spooled = large.filePath();
        EXPECT_TRUE(spooled.startsWith(dir.path())) << spooled.toStdString();
        EXPECT_EQ(large.size(), 9);
        EXPECT_EQ(large.bytes(), "123456789");
        QBuffer copy;
        copy.open(QIODevice::WriteOnly);
        EXPECT_TRUE(large.copyTo(copy));
        EXPECT_EQ(copy.data(), "123456789");
        // Every copy of the request has to go before the file can: those in both lists, and the
        // parser's own, which the next request replaces. The references small and large are
        // dangling from here on.
        recorder.requests.clear();
        recorder.headerSnapshots.clear();
        feed(parser, "GET /c HTTP/1.1\r\n\r\n");
    }
    EXPECT_FALSE(QFile::exists(spooled));
}
