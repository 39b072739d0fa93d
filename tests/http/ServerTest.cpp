/*
 * Drives a live HTTP server over loopback connections and checks what comes back on the wire:
 * status, headers, body, order of answers and the moment the connection closes. A test starts a
 * TestHttpServer, with options where it needs small limits or timeouts, and talks to it through
 * RawHttpClient, which sends exact bytes, or through curl as a separate process. Answers on one
 * connection are read in the order of their requests, so a body of the wrong length also spoils
 * the answer read after it. Effects that don't show on the wire are read from the captured log,
 * the count of route calls, the count of open connections and the resident memory of the process,
 * which holds both the server and the raw clients.
 */
#include "TestHttpServer.h"

#include "support/RawHttpClient.h"
#include "core/ProcessStop.h"
#include "http/ListeningSocket.h"
#include "support/LogCapture.h"
#include "support/ProcessMemory.h"
#include "support/QtPrinters.h"
#include "support/WaitFor.h"
#include "http/OpenConnections.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

using Http::Headers;

namespace {

// Typed qint64 so that sizes computed from it, such as 2LL * 1024 * mebibyte, stay in 64 bits;
// where a byte array's length is wanted it is cast to int first.
constexpr qint64 mebibyte = 1024 * 1024;

// What a finished curl run leaves behind: its exit code and whatever it wrote to standard output,
// which holds the body, the head or a status code depending on the arguments.
struct CurlResult {
    int exitCode = -1;
    QByteArray out;
};

// Runs curl to its end and blocks the calling thread meanwhile, so uploads that must overlap start
// their own processes instead.
CurlResult curl(const QStringList& arguments)
{
    QProcess process;
    // "-s" silences the progress meter and error messages. The limit of 120 s lies below the 150 s
    // waited for the process, so a stuck transfer ends through curl's own exit code rather than
    // through the wait running out.
    process.start("curl", QStringList{"-s", "--max-time", "120"} + arguments);
    process.waitForFinished(150000);
    return {process.exitCode(), process.readAllStandardOutput()};
}

// Builds a GET without a body. Each line in extraHeaders must bring its own "\r\n", because the
// "\r\n" added last is the blank line that ends the head; several results can be joined to make
// pipelined requests.
QByteArray get(const QByteArray& target, const QByteArray& extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders + "\r\n";
}

// A static root holding "index.html", a 100-byte "data.bin", the 3 MiB "big.bin", its first 40 KiB as
// "mid.bin" and, beside the root, "secret".
class StaticFiles {
public:
    // Lays out the tree before a server is pointed at it. The patterns are computed rather than
    // random, so a wrong byte in an answer can be traced to its offset.
    StaticFiles()
    {
        // One call makes both "root" and "root/sub"; opening a QFile for writing creates no
        // folders, so this has to come before the writes.
        QDir(m_dir.path()).mkpath("root/sub");
        write("secret", "top secret");
        // The two folders use the two index names, "index.html" and "index.htm", so a request for
        // "/" and one for "/sub/" each exercise a different one.
        write("root/index.html", "<html>index</html>");
        write("root/sub/index.htm", "<html>sub</html>");
        for (int i = 0; i < 100; ++i)
            m_data += static_cast<char>('a' + i % 26);
        write("root/data.bin", m_data);
        // The pattern repeats after 253 bytes, an odd number that fits no power-of-two block size.
        // A block sent twice, left out or swapped with its neighbour therefore shows up as a
        // difference, which a period of 256 would hide. The values 0 to 252 also include zero
        // bytes and line breaks.
        for (int i = 0; i < 3 * 1024 * 1024; ++i)
            m_big += static_cast<char>(i % 253);
        write("root/big.bin", m_big);
        m_mid = m_big.left(40 * 1024);
        write("root/mid.bin", m_mid);
    }
    QString root() const { return m_dir.filePath("root"); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    const QByteArray& data() const { return m_data; }
    const QByteArray& big() const { return m_big; }
    const QByteArray& mid() const { return m_mid; }

private:
    // The name is relative to the temporary folder, not to the static root. The file is closed
    // when the QFile goes out of scope, so the content is on disk by the time the method returns.
    void write(const QString& name, const QByteArray& content)
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }

    // Removes the whole tree when it is destroyed, so this object has to outlive a server that
    // serves from it.
    QTemporaryDir m_dir;
    QByteArray m_data;
    QByteArray m_big;  // streamed over many drains of the socket
    QByteArray m_mid;  // queued whole, yet more than one block of the socket's buffer
};

// Options with the defaults kept and just the static root set, as an expression that can
// initialise the fixture's server in place.
TestHttpServerOptions servingFrom(const QString& root)
{
    TestHttpServerOptions options;
    options.staticRoot = root;
    return options;
}

// A server whose static root is StaticFiles' and a client connected to it.
class HttpStaticFiles : public testing::Test {
protected:
    // The order of these three members matters. The server needs the root of the files and the
    // client needs the port of the server; on the way out they go in reverse, so the tree is
    // deleted after the server has ended.
    StaticFiles files;
    TestHttpServer server{servingFrom(files.root())};
    RawHttpClient client{server.port()};
};

}  // namespace

// The four requests leave in one write, so the server can find several of them in a single read.
// The POST in the middle also checks that its 5 body bytes are taken as a body and the next
// request is found right behind them.
TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    ASSERT_TRUE(client.send(get("/items/1") + "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + get("/items/3")
                            + get("/json")));
    // One body per request in the order sent. The JSON is compared byte for byte, with its
    // indentation of four spaces and the newline at its end.
    const QList<QByteArray> expected{"1", "hello", "3", "{\n    \"ok\": true\n}\n"};
    for (const QByteArray& body : expected) {
        const std::optional<RawAnswer> answer = client.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, body);
    }
}

// One connection serves the five cuts, so state left over from one split request would spoil the
// following one.
TEST(HttpServer, ARequestCutAcrossReadsIsTheSameRequest)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    const QByteArray request = "POST /items/7 HTTP/1.1\r\nX-Split-Header: yes\r\nContent-Length: 4\r\n\r\nbody";
    // The cuts fall in different parts of the request: after "POS", inside the path ("POST
    // /item"), inside the version ("HTTP/1"), inside the header name ("X-Spli"), and two bytes
    // before the end, between "bo" and "dy".
    for (const int cut : {3, 10, 20, 30, request.size() - 2}) {
        ASSERT_TRUE(client.send(request.left(cut)));
        // The pause does two jobs: it shows that half a request brings no answer, and it gives the
        // server time to read the first piece by itself, since two quick writes could arrive as
        // one.
        EXPECT_TRUE(client.staysSilent(50)) << cut;
        ASSERT_TRUE(client.send(request.mid(cut)));
        const std::optional<RawAnswer> answer = client.read();
        ASSERT_TRUE(answer) << cut;
        EXPECT_EQ(answer->body, "7") << cut;
    }
}

TEST(HttpServer, MalformedRequestsAreAnswered400ThenClosed)
{
    LogCapture log;
    TestHttpServer server;
    // The statuses are the answers expected on one connection, in order, before it closes.
    struct Case {
        QByteArray bytes;
        QList<int> statuses;
    };
    // What is wrong differs from case to case: an unknown method, a header line without a colon, a
    // chunk size that is no hexadecimal number, bytes that are no request line at all. In the last
    // case a sound request comes first and must still get its 200 before the 400.
    const QList<Case> cases{
        {"BREW /pot HTTP/1.1\r\n\r\n", {400}},
        {"GET / HTTP/1.1\r\nNo Colon\r\n\r\n", {400}},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {400}},
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", {400}},
        {get("/items/1") + "garbage\r\n\r\n", {200, 400}},
    };
    for (const Case& c : cases) {
        // A new client per case, since each of them ends with the server closing the connection.
        RawHttpClient client(server.port());
        ASSERT_TRUE(client.send(c.bytes));
        for (const int status : c.statuses) {
            const std::optional<RawAnswer> answer = client.read();
            ASSERT_TRUE(answer) << c.bytes.toStdString();
            EXPECT_EQ(answer->status, status) << c.bytes.toStdString();
            // The refusal has to announce the close; the 200 before it, in the last case, is not
            // held to that.
            if (status == 400) {
                EXPECT_EQ(Headers::value(answer->headers, "connection"), "close");
            }
        }
        EXPECT_TRUE(client.closedByServer()) << c.bytes.toStdString();
    }
    // The log is waited for rather than read once, because the client can have its answer before
    // the line has been captured.
    EXPECT_TRUE(log.waitFor("http_parser error: HPE_INVALID_METHOD"));
    EXPECT_TRUE(log.waitFor("http_parser error: HPE_INVALID_HEADER_TOKEN"));
    EXPECT_TRUE(log.waitFor("connection is closed"));
}

// The server doesn't switch protocols: it answers the request as the plain GET it also is, then
// closes, as the bytes after an upgrade request would no longer have to be HTTP.
TEST(HttpServer, AnUpgradeRequestIsAnsweredAndThenTheConnectionEnds)
{
    LogCapture log;
    TestHttpServer server;
    RawHttpClient client(server.port());
    const std::optional<RawAnswer> answer
        = client.ask("GET /items/9 HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "9");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(log.waitFor("upgrade requested"));
}

// "-i" puts the head in front of the body in curl's output, so one byte array holds the whole
// answer. The lines are compared with their exact capitals and line ends.
TEST(HttpServer, AnswersCarryTheCorsLinesAndTheirLength)
{
    TestHttpServer server;
    const CurlResult result = curl({"-i", server.url("/items/42")});
    ASSERT_EQ(result.exitCode, 0);
    for (const QByteArray& line :
         {QByteArray("HTTP/1.1 200 OK\r\n"), QByteArray("Access-Control-Allow-Origin: *\r\n"),
          QByteArray("Access-Control-Allow-Methods: GET,HEAD,PUT,PATCH,POST,DELETE\r\n"),
          QByteArray("Access-Control-Allow-Headers: *\r\n"), QByteArray("Access-Control-Expose-Headers: *\r\n"),
          QByteArray("content-type: text/plain; charset=UTF-8\r\n"), QByteArray("Content-Length: 2\r\n")})
        EXPECT_TRUE(result.out.contains(line)) << line.toStdString();
    // The body follows the blank line at once and is two bytes long, which agrees with the
    // "Content-Length: 2" looked for above.
    EXPECT_TRUE(result.out.endsWith("\r\n\r\n42"));
}

// A path that no route knows gives 404, while a known path asked with another method gives 405 and
// the list of methods it takes. The cases share one connection, so neither refusal may close it;
// the last case shows it still works.
TEST(HttpServer, UnknownPathsAre404AndKnownPathsWithOtherMethods405)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    struct Case {
        QByteArray request;
        int status;
        QStringList allow;
    };
    // The expected methods stand in alphabetical order because the answer's list is sorted before
    // the comparison. HEAD is listed wherever GET is. "/items/1/more" is 404 because the item's
    // place in the path covers a single segment.
    const QList<Case> cases{
        {get("/nothing"), 404, {}},
        {"DELETE /items/1 HTTP/1.1\r\n\r\n", 405, {"GET", "HEAD", "POST"}},
        {"PUT /json HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, {"GET", "HEAD"}},
        {get("/items/1/more"), 404, {}},
        {get("/items/1"), 200, {}},
    };
    for (const Case& c : cases) {
        const std::optional<RawAnswer> answer = client.ask(c.request);
        ASSERT_TRUE(answer) << c.request.toStdString();
        EXPECT_EQ(answer->status, c.status) << c.request.toStdString();
        // The order of the methods in the answer is not part of what is checked, so it is sorted
        // away; without an Allow header the list is empty, as the 404 and 200 cases expect.
        QStringList allow = Headers::values(answer->headers, "allow");
        allow.sort();
        EXPECT_EQ(allow, c.allow) << c.request.toStdString();
    }
}

// The raw client is needed here because it sends the target as written, where an ordinary client
// would tidy the dots away before sending.
TEST_F(HttpStaticFiles, PathsAboveTheRootAreRefused)
{
    struct Case {
        QByteArray target;
        int status;
        QByteArray body;
    };
    // The climb is tried plain, percent-encoded in both cases, with an encoded slash, and with a
    // backslash as separator. "/sub/../../secret" leaves the root only at its second step, and
    // "/a/../index.html" doesn't leave it at all, so that one is served even though there is no
    // folder "a".
    const QList<Case> cases{
        {"/../secret", 403, ""},
        {"/%2e%2e/secret", 403, ""},
        {"/%2E%2E%2Fsecret", 403, ""},
        {"/sub/../../secret", 403, ""},
        {"/..%5csecret", 403, ""},
        {"/..\\secret", 403, ""},
        {"/a/../index.html", 200, "<html>index</html>"},
        {"/", 200, "<html>index</html>"},
        {"/sub/", 200, "<html>sub</html>"},
        {"/missing.html", 404, ""},
    };
    for (const Case& c : cases) {
        const std::optional<RawAnswer> answer = client.ask(get(c.target));
        ASSERT_TRUE(answer) << c.target.toStdString();
        EXPECT_EQ(answer->status, c.status) << c.target.toStdString();
        EXPECT_EQ(answer->body, c.body) << c.target.toStdString();
    }
    // Without "--path-as-is" curl would shorten "/../secret" to "/secret" before sending it. The
    // body goes to /dev/null and "-w" prints the status, so the output is the code alone.
    const CurlResult viaCurl
        = curl({"--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", server.url("/../secret")});
    EXPECT_EQ(viaCurl.out, "403");
}

// The file has 100 bytes, so its last valid offset is 99 and the expected Content-Range values can
// be checked by hand.
TEST_F(HttpStaticFiles, ByteRanges)
{
    const QByteArray& data = files.data();
    struct Case {
        QString range;
        int status;
        QString contentRange;
        QByteArray body;
    };
    // A suffix of 9 starts at 100 - 9 = 91. An end past the file is cut to 99, and a suffix longer
    // than the file gives the whole file, still as 206. A start at 100 or a suffix of 0 selects no
    // byte and gives 416 with the file's size. An end before its start is a malformed range and
    // gives 400, while a unit other than bytes is ignored and the file is sent in full.
    const QList<Case> cases{
        {"bytes=0-9", 206, "bytes 0-9/100", data.left(10)},
        {"bytes=-9", 206, "bytes 91-99/100", data.right(9)},
        {"bytes=90-", 206, "bytes 90-99/100", data.right(10)},
        {"bytes=95-200", 206, "bytes 95-99/100", data.right(5)},
        {"bytes=-500", 206, "bytes 0-99/100", data},
        {"bytes=100-", 416, "bytes */100", ""},
        {"bytes=-0", 416, "bytes */100", ""},
        {"bytes=5-2", 400, "", "invalid range"},
        {"items=0-9", 200, "", data},
        {"", 200, "", data},
    };
    for (const Case& c : cases) {
        // The empty case sends no Range header at all, rather than one with an empty value.
        const QByteArray range = c.range.isEmpty() ? QByteArray() : "Range: " + c.range.toUtf8() + "\r\n";
        const std::optional<RawAnswer> answer = client.ask(get("/data.bin", range));
        ASSERT_TRUE(answer) << c.range.toStdString();
        EXPECT_EQ(answer->status, c.status) << c.range.toStdString();
        // For the answers without a Content-Range header the expected value is the empty string.
        EXPECT_EQ(Headers::value(answer->headers, "content-range"), c.contentRange) << c.range.toStdString();
        EXPECT_EQ(answer->body, c.body) << c.range.toStdString();
    }
}

// The 3 MiB answer takes many drains of the socket, so the three requests behind it are waiting
// while it is still being sent. None of their answers may slip into its bytes.
TEST_F(HttpStaticFiles, RequestsBehindAStreamingAnswerWaitTheirTurn)
{
    ASSERT_TRUE(client.send(get("/big.bin") + "HEAD /big.bin HTTP/1.1\r\n\r\n"
                            + get("/data.bin", "Range: bytes=0-4\r\n") + get("/big.bin")));
    const std::optional<RawAnswer> first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, files.big());
    // A HEAD answer has to be read with readHead: its Content-Length announces 3 MiB that don't
    // follow, and a normal read would wait for them or swallow the next answer.
    const std::optional<RawAnswer> head = client.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(Headers::value(head->headers, "content-length"), QString::number(files.big().size()));
    // If the server did send a body for HEAD, this read would meet file content where the next
    // status line belongs.
    const std::optional<RawAnswer> afterHead = client.read();
    ASSERT_TRUE(afterHead);
    EXPECT_EQ(afterHead->body, files.data().left(5)) << "a HEAD answer sends no body";
    const std::optional<RawAnswer> last = client.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, files.big());
}

// The length alone decides: 600 MiB are declared against a limit of 512 MiB, so the 413 needs no
// body byte to arrive.
TEST(HttpServer, ADeclaredBodyOverTheLimitIsRefusedUnreadAndTheConnectionClosed)
{
    TestHttpServer server;  // limit 512 MiB
    const qint64 before = residentBytes();
    RawHttpClient client(server.port());
    ASSERT_TRUE(
        client.send("POST /echo HTTP/1.1\r\nContent-Length: " + QByteArray::number(600 * mebibyte) + "\r\n\r\n"));
    const QByteArray chunk(4 * static_cast<int>(mebibyte), 'x');
    // Keeps pushing body bytes, at most 32 * 4 = 128 MiB, and ends early once a send fails because
    // the server has gone. The number of chunks that get through is not checked.
    for (int i = 0; i < 32 && client.send(chunk); ++i) { }
    const std::optional<RawAnswer> answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(Headers::value(answer->headers, "connection"), "close");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(server.routeCalls(), 0);
    // Had the server kept what was sent, up to 128 MiB would show here. The margin of 64 MiB
    // leaves room for the client's own 4 MiB chunk and ordinary allocations.
    EXPECT_LT(residentBytes() - before, 64 * mebibyte);
}

// The same refusal as seen by a real client, which has to report the 413 rather than a broken
// connection.
TEST(HttpServer, CurlUploadOverTheLimitGets413)
{
    QTemporaryDir dir;
    QFile big(dir.filePath("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Growing the file by resize writes no data, so 600 MiB of zero bytes cost next to no time.
    ASSERT_TRUE(big.resize(600 * mebibyte));
    big.close();
    TestHttpServer server;
    const qint64 before = residentBytes();
    const CurlResult result
        = curl({"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-T", big.fileName(), server.url("/echo")});
    EXPECT_EQ(result.out, "413");
    EXPECT_EQ(server.routeCalls(), 0);
    EXPECT_LT(residentBytes() - before, 64 * mebibyte);
}

// A chunked request declares no length, so the limit can be applied only to the bytes counted so
// far. One client stays under it and another passes it.
TEST(HttpServer, AChunkedBodyIsCountedAsItArrives)
{
    TestHttpServerOptions options;
    options.payloadLimit = mebibyte;
    TestHttpServer server(options);
    const QByteArray piece(256 * 1024, 'c');
    // The chunk's size line is hexadecimal: 256 * 1024 = 262144 is written as "40000".
    const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";

    RawHttpClient within(server.port());
    // Two chunks make 512 KiB, half of the limit, and the zero-size chunk ends the body.
    ASSERT_TRUE(within.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk + "0\r\n\r\n"));
    const std::optional<RawAnswer> accepted = within.read();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(accepted->body.size(), 2 * piece.size());

    RawHttpClient over(server.port());
    ASSERT_TRUE(over.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Eight chunks would make 2 MiB. Four of them reach the limit of 1 MiB exactly and the fifth
    // passes it; the loop ends early if the server has closed by then. The closing zero chunk is
    // not sent, so the refusal can't depend on the body being complete.
    for (int i = 0; i < 8 && over.send(chunk); ++i) { }
    const std::optional<RawAnswer> refused = over.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_TRUE(over.closedByServer());
    // The one call belongs to the first client.
    EXPECT_EQ(server.routeCalls(), 1);
}

// A client that holds its body back until it hears "100 Continue" gets it over HTTP/1.1 and then
// its answer, also when the connection closes after it; HTTP/1.0 knows no interim answers, so
// there the expectation is ignored and the body that comes anyway is answered.
TEST(HttpServer, AClientWaitingToSendItsBodyIsToldToGoOnAndAnswered)
{
    TestHttpServer server;
    // toldToGoOn says whether an interim answer comes before the body is sent, and closes whether
    // the server ends the connection after the final answer.
    struct Case {
        const char* what;
        QByteArray head;
        bool toldToGoOn;
        bool closes;
    };
    const QByteArray waits = "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n";
    // HTTP/1.1 stays open unless told to close and HTTP/1.0 closes unless told to stay, so the
    // four cases cover both versions with both endings.
    const QList<Case> cases{
        {"kept open", "POST /echo HTTP/1.1\r\n" + waits, true, false},
        {"connection close", "POST /echo HTTP/1.1\r\nConnection: close\r\n" + waits, true, true},
        {"HTTP/1.0", "POST /echo HTTP/1.0\r\n" + waits, false, true},
        {"HTTP/1.0 kept alive", "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\n" + waits, false, false},
    };
    for (const Case& c : cases) {
        RawHttpClient client(server.port());
        ASSERT_TRUE(client.send(c.head)) << c.what;
        // The interim answer is read here by itself. Left unread, it would be taken for the final
        // answer below.
        if (c.toldToGoOn) {
            const std::optional<RawAnswer> interim = client.read();
            ASSERT_TRUE(interim) << c.what;
            EXPECT_EQ(interim->status, 100) << c.what;
        } else {
            EXPECT_TRUE(client.staysSilent(300)) << c.what;
        }
        // The body goes out only now, after the interim answer or the silence, so a server that
        // answered without waiting for it would fail above.
        const std::optional<RawAnswer> answer = client.ask("hello");
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, 200) << c.what;
        EXPECT_EQ(answer->body, "hello") << c.what;
        // An open connection is proved by using it once more. value_or turns a missing answer into
        // an empty body, which fails the comparison instead of reading an empty optional.
        if (c.closes)
            EXPECT_TRUE(client.closedByServer()) << c.what;
        else
            EXPECT_EQ(client.ask(get("/items/2")).value_or(RawAnswer()).body, "2") << c.what;
    }
}

// curl holds back every body over 1 MiB until it is told to go on (or a second has passed).
TEST(HttpServer, CurlUploadsThatWaitForLeaveAreAnsweredWhole)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("upload.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The body is 3 bytes longer than 2 MiB, so it passes curl's threshold and ends off any block
    // boundary.
    QByteArray body(2 * static_cast<int>(mebibyte) + 3, Qt::Uninitialized);
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    file.write(body);
    file.close();
    TestHttpServer server;
    const QStringList upload{"-H", "Content-Type: application/octet-stream", "--data-binary", "@" + file.fileName(),
                             server.url("/echo")};
    // The same upload over both versions, with a close asked for, and with the expectation forced
    // over HTTP/1.0, where no interim answer comes and curl has to go on by itself.
    for (const QStringList& options : {QStringList{}, QStringList{"-H", "Connection: close"}, QStringList{"--http1.0"},
                                       QStringList{"--http1.0", "-H", "Expect: 100-continue"}}) {
        const CurlResult result = curl(options + upload);
        EXPECT_EQ(result.exitCode, 0) << options.join(' ').toStdString();
        // The sizes are compared first because a failure then prints two numbers. The contents are
        // compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes on a mismatch.
        EXPECT_EQ(result.out.size(), body.size()) << options.join(' ').toStdString();
        EXPECT_TRUE(result.out == body) << options.join(' ').toStdString();
    }
    // One call per set of options: an upload that was sent twice or answered without its route
    // would change the count.
    EXPECT_EQ(server.routeCalls(), 4);
}

// What would be refused once the body is in is refused before: the client hears its answer in
// place of "100 Continue", sends nothing more, and the connection closes.
TEST(HttpServer, ARequestThatWouldBeRefusedIsAnsweredBeforeItsBodyIsAskedFor)
{
    TestHttpServerOptions options;
    options.payloadLimit = mebibyte;
    TestHttpServer server(options);
    // The length is kept as text because it goes straight into the header; the body it speaks of
    // is not sent in any of the cases.
    struct Case {
        QByteArray requestLine;
        QByteArray length;
        int status;
    };
    // The refusals come from different checks: no such path, a method the path doesn't take, an
    // encoded zero byte in the path, and a declared 2 MiB against the limit of 1 MiB.
    const QList<Case> cases{
        {"POST /nowhere HTTP/1.1", "5", 404},     {"DELETE /echo HTTP/1.1", "5", 405},
        {"PUT /json HTTP/1.1", "5", 405},         {"POST /items/1/more HTTP/1.1", "5", 404},
        {"POST /items/a%00b HTTP/1.1", "5", 400}, {"POST /echo HTTP/1.1", QByteArray::number(2 * mebibyte), 413},
    };
    for (const Case& c : cases) {
        RawHttpClient client(server.port());
        ASSERT_TRUE(
            client.send(c.requestLine + "\r\nExpect: 100-continue\r\nContent-Length: " + c.length + "\r\n\r\n"));
        // The first answer read has to be the refusal itself. A "100 Continue" in front of it
        // would show up here as status 100.
        const std::optional<RawAnswer> answer = client.read();
        ASSERT_TRUE(answer) << c.requestLine.toStdString();
        EXPECT_EQ(answer->status, c.status) << c.requestLine.toStdString();
        EXPECT_EQ(Headers::value(answer->headers, "connection"), "close") << c.requestLine.toStdString();
        EXPECT_TRUE(client.closedByServer()) << c.requestLine.toStdString();
    }
    EXPECT_EQ(server.routeCalls(), 0);
}

// The answer to an earlier request leaving the socket doesn't end the connection while the next
// request, to be answered and then closed, still waits for its body.
TEST(HttpServer, AClosingRequestWhoseBodyComesLaterIsAnsweredAfterAnEarlierAnswerLeft)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    // Both heads leave in one write, so the server already knows that the second request closes
    // the connection while the first answer is on its way out.
    ASSERT_TRUE(client.send(get("/items/1") + "POST /echo HTTP/1.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\n"));
    const std::optional<RawAnswer> first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "1");
    // The silence leaves time for a close that comes too early: without it the body might arrive
    // before the server had acted on the first answer being gone.
    EXPECT_TRUE(client.staysSilent(300));
    const std::optional<RawAnswer> answer = client.ask("hello");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hello");
    EXPECT_TRUE(client.closedByServer());
}

// Of 10 declared bytes 3 arrive before the client ends its input. The rest can't come any more, so
// the route must not see the cut body.
TEST(HttpServer, ABodyEndingShortOfItsLengthClosesWithoutRunningTheRoute)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    ASSERT_TRUE(client.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    client.shutdownSending();
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(server.routeCalls(), 0);
}

// Two sources of multipart bodies: a form that curl builds with its own boundary, and one written
// by hand for what curl doesn't produce. The route answers with a JSON array that holds each
// part's disposition and its data.
TEST(HttpServer, MultipartBodiesFromCurlAndWithAnUnquotedBoundary)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("upload.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray binary("line\r\n--not-a-boundary\r\n\0\xff", 28);
    file.write(binary);
    file.close();
    TestHttpServer server;

    const CurlResult form = curl({"-F", "text=hello", "-F", "file=@" + file.fileName(), server.url("/parts")});
    ASSERT_EQ(form.exitCode, 0);
    const QJsonArray formParts = QJsonDocument::fromJson(form.out).array();
    ASSERT_EQ(formParts.size(), 2) << form.out.toStdString();
    EXPECT_EQ(formParts.at(0)["disposition"].toString(), "form-data; name=\"text\"");
    // The data comes as base64 because JSON strings can't carry arbitrary bytes; it is decoded
    // before the comparison.
    EXPECT_EQ(QByteArray::fromBase64(formParts.at(0)["data"].toString().toLatin1()), "hello");
    EXPECT_TRUE(formParts.at(1)["disposition"].toString().contains("filename=\"upload.bin\""));
    EXPECT_EQ(QByteArray::fromBase64(formParts.at(1)["data"].toString().toLatin1()), binary);

    // Here the boundary stands in the Content-Type without quotes, behind another parameter. The
    // second part has no headers, so a blank line follows its boundary line directly. The "\r\n"
    // in front of a boundary belongs to the boundary, which is why "first" is expected without a
    // line break.
    QFile related(dir.filePath("related"));
    ASSERT_TRUE(related.open(QIODevice::WriteOnly));
    related.write("--abc\r\nContent-Type: application/dicom\r\n\r\nfirst\r\n--abc\r\n\r\nsecond\r\n--abc--\r\n");
    related.close();
    // "--data-binary" sends the file as it is; plain "-d" would strip the line breaks the format
    // depends on.
    const CurlResult unquoted = curl({"-H", "Content-Type: multipart/related; type=application/dicom; boundary=abc",
                                      "--data-binary", "@" + related.fileName(), server.url("/parts")});
    const QJsonArray relatedParts = QJsonDocument::fromJson(unquoted.out).array();
    ASSERT_EQ(relatedParts.size(), 2) << unquoted.out.toStdString();
    EXPECT_EQ(QByteArray::fromBase64(relatedParts.at(0)["data"].toString().toLatin1()), "first");
    EXPECT_EQ(QByteArray::fromBase64(relatedParts.at(1)["data"].toString().toLatin1()), "second");
}

// Checks that lengths and offsets are carried in 64 bits, from the header through the streaming to
// a range near the end of the file.
TEST(HttpServer, FilesOverTwoGibibytesAreStreamedWithTheirLength)
{
    // Just past what a 32-bit signed length can hold.
    constexpr qint64 size = 2LL * 1024 * mebibyte + 64 * 1024;
    QTemporaryDir dir;
    QFile sparse(dir.filePath("big.raw"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // The file is sparse: resizing it writes nothing, and only the last 4 bytes are real content.
    // Writing "tail" at size - 4 ends exactly at the size, so the file doesn't grow.
    ASSERT_TRUE(sparse.resize(size));
    ASSERT_TRUE(sparse.seek(size - 4));
    sparse.write("tail");
    sparse.close();
    TestHttpServer server(servingFrom(dir.path()));
    const qint64 before = residentBytes();

    // "-D -" prints the head to standard output, "-o /dev/null" drops the body and "-w" adds the
    // number of bytes received, so the output is the head followed by that number.
    const CurlResult whole = curl({"-D", "-", "-o", "/dev/null", "-w", "%{size_download}", server.url("/big.raw")});
    EXPECT_TRUE(whole.out.contains("Content-Length: " + QByteArray::number(size) + "\r\n")) << whole.out.toStdString();
    // The count follows the blank line directly. It comes from what curl received, so it would
    // expose a transfer that stopped short of the announced length.
    EXPECT_TRUE(whole.out.endsWith("\r\n\r\n" + QByteArray::number(size))) << whole.out.toStdString();
    EXPECT_LT(residentBytes() - before, 64 * mebibyte);

    // An open range from 6 bytes before the end takes in two zero bytes of the hole and then
    // "tail". The expected array is given its length, since a plain string would end at the first
    // zero byte.
    const CurlResult tail = curl({"-r", QString::number(size - 6) + "-", server.url("/big.raw")});
    EXPECT_EQ(tail.out, QByteArray("\0\0tail", 6));
}

TEST(HttpServer, ForwardingHeadersCountOnlyFromATrustedProxy)
{
    for (const bool trusted : {false, true}) {
        TestHttpServerOptions options;
        if (trusted)
            options.trustedProxies = {QHostAddress::LocalHost};
        TestHttpServer server(options);
        const CurlResult result = curl({"-H", "X-Forwarded-For: 10.1.2.3", server.url("/whoami")});
        EXPECT_EQ(result.out, trusted ? "10.1.2.3" : "127.0.0.1");
    }
}

// The route answers with an id of the thread that served it. The clients are kept in a vector
// because the turn is taken per connection, and each one is answered before the next connects, so
// the order is certain.
TEST(HttpServer, ConnectionsGoToTheWorkersInTurn)
{
    TestHttpServerOptions options;
    options.workers = 3;
    TestHttpServer server(options);
    QList<QByteArray> threads;
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int k = 0; k < 6; ++k) {
        clients.push_back(std::make_unique<RawHttpClient>(server.port()));
        ASSERT_TRUE(clients.back()->send(get("/thread")));
        const std::optional<RawAnswer> answer = clients.back()->read();
        ASSERT_TRUE(answer);
        threads << answer->body;
    }
    // Which id belongs to which worker isn't known, so just the pattern is checked: with 3
    // workers, connections 0 and 3 share a thread, and 0 and 1 do not.
    for (int k = 0; k < 6; ++k) {
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(threads.at(k) == threads.at(j), k % 3 == j % 3) << k << " " << j;
    }
}

// The request behind the failing one is already with the server when the handler throws. Its
// answer shows that the exception harmed neither the connection nor the queue.
TEST(HttpServer, AThrowingHandlerIsAnswered500AndTheConnectionGoesOn)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    ASSERT_TRUE(client.send(get("/throw") + get("/items/5")));
    const std::optional<RawAnswer> failed = client.read();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    const std::optional<RawAnswer> next = client.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "5");
}

// Two ways to end a connection after one answer: asking for it, or speaking HTTP/1.0 without
// keep-alive.
TEST(HttpServer, ConnectionCloseAndHttp10AreAnsweredThenClosed)
{
    TestHttpServer server;
    for (const QByteArray& request : {QByteArray("GET /items/1 HTTP/1.1\r\nConnection: close\r\n\r\n"),
                                      QByteArray("GET /items/1 HTTP/1.0\r\n\r\n")}) {
        RawHttpClient client(server.port());
        const std::optional<RawAnswer> answer = client.ask(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "1");
        // The 8 characters from "HTTP/" on are the version in the request, such as "HTTP/1.0"; the
        // answer has to start with the same one.
        EXPECT_TRUE(answer->head.startsWith(request.mid(request.indexOf("HTTP/"), 8)));
        EXPECT_TRUE(client.closedByServer());
    }
}

// The connection ends only once the last byte of the answer has left, however many drains of
// the socket that takes.
TEST_F(HttpStaticFiles, AnswersBeforeTheConnectionEndsArriveWhole)
{
    const QByteArray closing = "Connection: close\r\n";
    struct Case {
        const char* what;
        QByteArray requests;
        QList<QByteArray> bodies;
    };
    // The files differ in how many steps it takes to send them, since a close could overtake the
    // data at a different point for each. In the batch just the last request asks for the close,
    // and the two answers before it must be complete as well.
    const QList<Case> cases{
        {"connection close", get("/big.bin", closing), {files.big()}},
        {"HTTP/1.0", "GET /big.bin HTTP/1.0\r\n\r\n", {files.big()}},
        {"HTTP/1.0, a short file", "GET /data.bin HTTP/1.0\r\n\r\n", {files.data()}},
        {"connection close, a file of a few blocks", get("/mid.bin", closing), {files.mid()}},
        {"HTTP/1.0, a file of a few blocks", "GET /mid.bin HTTP/1.0\r\n\r\n", {files.mid()}},
        {"the last of a batch",
         get("/data.bin") + get("/big.bin") + get("/mid.bin", closing),
         {files.data(), files.big(), files.mid()}},
    };
    for (const Case& c : cases) {
        // The fixture's client isn't used here because each case uses up its connection.
        RawHttpClient reader(server.port());
        ASSERT_TRUE(reader.send(c.requests)) << c.what;
        for (const QByteArray& body : c.bodies) {
            const std::optional<RawAnswer> answer = reader.read();
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(answer->body.size(), body.size()) << c.what;
            EXPECT_TRUE(answer->body == body) << c.what;
        }
        EXPECT_TRUE(reader.closedByServer()) << c.what;
    }
}

// A client may shut down its sending side right after its requests (nc -N, some proxies): every
// answer still comes whole, whatever makes its body, and then the server closes.
TEST_F(HttpStaticFiles, AClientThatEndsItsInputAfterItsRequestsGetsEveryAnswer)
{
    // The same bytes that the "/streamed/300000" route produces, computed here for comparison.
    const QByteArray streamed = TestHttpServer::streamedBody(300000);
    struct Case {
        const char* what;
        QByteArray requests;
        QList<QByteArray> bodies;
    };
    // The cases cover the different ways an answer is made, since each has its own moment at which
    // the end of input could be mistaken for the end of the connection. The pipelined one mixes
    // them, so some requests are still unanswered when the input ends.
    const QList<Case> cases{
        {"a short answer from memory", get("/items/1"), {"1"}},
        {"a short file", get("/data.bin"), {files.data()}},
        {"a file of a few blocks", get("/mid.bin"), {files.mid()}},
        {"a file sent over many drains", get("/big.bin"), {files.big()}},
        {"a deferred answer", get("/later/50"), {"later 50"}},
        {"a request with a body", "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", {"hello"}},
        {"a body made while it is sent, chunked", get("/streamed/300000"), {streamed}},
        {"a body made while it is sent, HTTP/1.0", "GET /streamed/300000 HTTP/1.0\r\n\r\n", {streamed}},
        {"connection close", get("/mid.bin", "Connection: close\r\n"), {files.mid()}},
        {"pipelined requests",
         get("/big.bin") + get("/later/20") + get("/mid.bin") + get("/items/4") + get("/streamed/300000"),
         {files.big(), "later 20", files.mid(), "4", streamed}},
    };
    for (const Case& c : cases) {
        RawHttpClient halfClosed(server.port());
        ASSERT_TRUE(halfClosed.send(c.requests)) << c.what;
        // Ends just the sending direction; the client can still receive.
        halfClosed.shutdownSending();
        for (int i = 0; i < c.bodies.size(); ++i) {
            const bool last = i == c.bodies.size() - 1;
            // The last answer is read until the server closes: nothing may follow it.
            const std::optional<RawAnswer> answer = last ? halfClosed.readToClose() : halfClosed.read();
            ASSERT_TRUE(answer) << c.what << " " << i;
            EXPECT_EQ(answer->status, 200) << c.what << " " << i;
            const QString length = Headers::value(answer->headers, "content-length");
            // The chunked answer and the streamed one over HTTP/1.0 may come without a length, so
            // it is compared only where it was sent. The size check below covers the others.
            if (!length.isEmpty()) {
                EXPECT_EQ(length.toInt(), answer->body.size()) << c.what << " " << i;
            }
            EXPECT_EQ(answer->body.size(), c.bodies.at(i).size()) << c.what << " " << i;
            EXPECT_TRUE(answer->body == c.bodies.at(i)) << c.what << " " << i;
        }
    }
    // Only the fixture's own client is left.
    EXPECT_TRUE(waitUntil([this] { return server.openConnections() == 1; }, 5000));
}

// Ending input with nothing or part of a request under way closes the connection at once, not at
// a timeout, and answers nothing.
TEST(HttpServer, AClientThatEndsItsInputWithoutAWholeRequestIsClosedAtOnce)
{
    TestHttpServer server;
    QElapsedTimer timer;
    timer.start();
    // Nothing at all, a head cut inside a header name, and a whole request followed by the start
    // of another.
    for (const QByteArray& sent :
         {QByteArray(), QByteArray("GET /items/1 HTTP/1.1\r\nHo"), get("/items/1") + "GET /items/2 HTTP/1.1\r\n"}) {
        RawHttpClient client(server.port());
        ASSERT_TRUE(sent.isEmpty() || client.send(sent));
        client.shutdownSending();
        // Only the third case begins with a whole request, and that one must still be answered;
        // the unfinished request behind it gets no answer.
        if (sent.startsWith(get("/items/1"))) {
            const std::optional<RawAnswer> answer = client.read();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->body, "1");
        }
        EXPECT_TRUE(client.closedByServer()) << sent.constData();
    }
    // The bound covers the three cases together and lies well under one timeout, so a single
    // connection closed by its timer would break it.
    EXPECT_LT(timer.elapsed(), 10000) << "the idle and request timeouts are 30 s";
    EXPECT_TRUE(waitUntil([&server] { return server.openConnections() == 0; }, 5000));
}

// The GET behind the HEAD checks that no body was sent: its bytes would stand where the second
// answer has to start. The length still has to be that of the body left out, hence greater than 0.
TEST(HttpServer, HeadIsAnsweredAsGetWithoutTheBody)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    ASSERT_TRUE(client.send("HEAD /json HTTP/1.1\r\n\r\n" + get("/items/5")));
    const std::optional<RawAnswer> head = client.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(Headers::value(head->headers, "content-type"), "application/json; charset=UTF-8");
    EXPECT_GT(Headers::value(head->headers, "content-length").toInt(), 0);
    const std::optional<RawAnswer> next = client.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "5") << "the HEAD answer sent no body";
}

// The refusal is written as HTTP/1.1, since the server can't answer in a version it doesn't speak.
// The second case has a sound request behind the refused one, which mustn't keep the connection
// open.
TEST(HttpServer, OtherMajorVersionsAre505ThenClosed)
{
    TestHttpServer server;
    for (const QByteArray& request : {QByteArray("GET /items/1 HTTP/9.9\r\nHost: t\r\n\r\n"),
                                      QByteArray("GET /items/1 HTTP/2.0\r\nHost: t\r\n\r\n" + get("/items/2"))}) {
        RawHttpClient client(server.port());
        const std::optional<RawAnswer> answer = client.ask(request);
        ASSERT_TRUE(answer) << request.toStdString();
        EXPECT_EQ(answer->status, 505);
        EXPECT_TRUE(answer->head.startsWith("HTTP/1.1 505 ")) << answer->head.toStdString();
        EXPECT_EQ(Headers::value(answer->headers, "connection"), "close");
        EXPECT_TRUE(client.closedByServer()) << request.toStdString();
    }
    // A later minor version of HTTP/1 is answered as HTTP/1.1.
    RawHttpClient later(server.port());
    const std::optional<RawAnswer> answer = later.ask("GET /items/3 HTTP/1.7\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->head.startsWith("HTTP/1.1 200 ")) << answer->head.toStdString();
    EXPECT_EQ(answer->body, "3");
}

// The log has to name the error and the client's address but repeat nothing of the request, as a
// cookie may hold a session's secret.
TEST(HttpServer, AnOversizedHeadIsRefusedAndLoggedWithoutItsBytes)
{
    LogCapture log;
    TestHttpServer server;
    RawHttpClient client(server.port());
    // One repeated letter makes the value easy to find: a run of seven in the log would mean that
    // part of it was written there.
    const QByteArray cookie = "sid=" + QByteArray(100 * 1024, 's');
    const std::optional<RawAnswer> answer = client.ask(get("/items/1", "Cookie: " + cookie + "\r\n"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(log.waitFor("http_parser error: HPE_HEADER_OVERFLOW in a request from 127.0.0.1"));
    EXPECT_FALSE(log.contains("sssssss"));
    EXPECT_FALSE(log.contains("Cookie"));
}

// An answer made on a thread pool keeps its place: requests pipelined behind it wait for it, and
// a request that closes the connection gets its answer before the close.
TEST(HttpServer, DeferredAnswersKeepTheOrderOfTheirRequests)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    // The deferred answer stands in front of one that is ready at once, so a server sending
    // answers as they are finished would put "1" first. The closing request is deferred too, so
    // the close has to wait for work still under way on another thread.
    ASSERT_TRUE(client.send(get("/later/300") + get("/items/1") + get("/later/0", "Connection: close\r\n")));
    for (const QByteArray& body : {QByteArray("later 300"), QByteArray("1"), QByteArray("later 0")}) {
        const std::optional<RawAnswer> answer = client.read();
        ASSERT_TRUE(answer) << body.constData();
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, body);
    }
    EXPECT_TRUE(client.closedByServer());
}

// The client is connected and idle when the server stops, so the close it sees comes from the
// stop.
TEST(HttpServer, StopEndsTheWorkersAndFreesThePort)
{
    TestHttpServer server;
    RawHttpClient client(server.port());
    ASSERT_TRUE(client.send(get("/items/1")));
    ASSERT_TRUE(client.read());
    server.stop();
    EXPECT_TRUE(client.closedByServer());
    // Listening fails while another socket still listens on the port, so a successful listen shows
    // that the server has let go of it.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, server.port()));
}

namespace {

// One second for both timeouts keeps the tests that wait for them short; the other limits keep
// their defaults.
TestHttpServerOptions withShortTimeouts()
{
    TestHttpServerOptions options;
    options.limits.idleTimeoutMs = 1000;
    options.limits.requestTimeoutMs = 1000;
    return options;
}

// Sends the bytes a few at a time with a pause after each piece, for at most `forMs`.
void trickle(RawHttpClient& client, const QByteArray& bytes, int pieceSize, int pauseMs, int forMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    // The loop ends at whichever comes first: the bytes are used up, the server has closed, or the
    // time is over. The time is checked between pieces, so a call can run over by about one pause.
    for (int at = 0; at < bytes.size() && client.isConnected() && timer.elapsed() < forMs; at += pieceSize) {
        client.send(bytes.mid(at, pieceSize));
        QThread::msleep(static_cast<unsigned long>(pauseMs));
    }
}

}  // namespace

// Two kinds of idleness: a connection that has sent nothing, and one whose request has been
// answered.
TEST(HttpServer, IdleConnectionsAreClosed)
{
    TestHttpServer server(withShortTimeouts());
    QElapsedTimer timer;
    timer.start();
    RawHttpClient silent(server.port());
    RawHttpClient answered(server.port());
    const std::optional<RawAnswer> answer = answered.ask(get("/items/1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(silent.closedByServer(5000));
    EXPECT_TRUE(answered.closedByServer(5000));
    // Each wait above allows 5 s, but both closes together must come within 4 s of the start, so
    // the two timers have to run side by side with the short limits in force.
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_TRUE(waitUntil([&server] { return server.openConnections() == 0; }, 5000));
}

// A client that ends its input and then takes none of its answer still loses its connection
// when the answer makes no progress.
TEST(HttpServer, AHalfClosedClientThatTakesNothingIsClosedAtTheAnswerTimeout)
{
    TestHttpServer server(withShortTimeouts());
    // A plain socket: a Qt one would read the answer whenever the test runs the event loop.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // An answer of 4,000,000,000 bytes is far more than the socket buffers on both sides can hold,
    // so sending stalls while the client reads nothing.
    const QByteArray request = get("/streamed/4000000000");
    ASSERT_EQ(::send(client, request.constData(), static_cast<size_t>(request.size()), 0), request.size());
    ::shutdown(client, SHUT_WR);
    // The connection has to be seen open first. Otherwise the wait for 0 below could succeed
    // before the server had taken it up at all.
    EXPECT_TRUE(waitUntil([&server] { return server.openConnections() == 1; }, 5000));
    EXPECT_TRUE(waitUntil([&server] { return server.openConnections() == 0; }, 8000));
    ::close(client);
}

// Bytes keep coming in both cases, so an idle timer restarted by each one would not fire. The head
// must be complete in time, and a body must come faster than a few bytes now and then.
TEST(HttpServer, RequestsThatArriveTooSlowlyAre408)
{
    TestHttpServer server(withShortTimeouts());
    const QByteArray slowHead = "GET /items/1 HTTP/1.1\r\nX-Long-Header: " + QByteArray(200, 'a') + "\r\n\r\n";
    const QByteArray slowBody = "POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 'b');
    const struct {
        const char* what;
        QByteArray bytes;
        int pieceSize;
    } cases[] = {
        {"head a byte at a time", slowHead, 1},
        {"body a few bytes at a time", slowBody, 10},
    };
    for (const auto& c : cases) {
        RawHttpClient client(server.port());
        QElapsedTimer timer;
        timer.start();
        // At this pace the head of over 200 bytes would need more than 20 s and the body about
        // 1000 s. Trickling stops after 2.5 s, well past the timeout of one second, so the answer
        // is already there or about to come.
        trickle(client, c.bytes, c.pieceSize, 100, 2500);
        const std::optional<RawAnswer> answer = client.read(5000);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, 408) << c.what;
        EXPECT_TRUE(client.closedByServer(5000)) << c.what;
        EXPECT_LT(timer.elapsed(), 6000) << c.what;
    }
    // Neither request was complete, so no route may have run.
    EXPECT_EQ(server.routeCalls(), 0);
}

// A flood of unfinished request heads, timed out together, writes a line a second at most; the
// burst's last count comes a second after it though nothing follows, so that every one is counted.
TEST(HttpServer, RequestsArrivingTooSlowlyAreLoggedALineASecondWithTheirCount)
{
    LogCapture log;
    TestHttpServer server(withShortTimeouts());
    constexpr int clients = 10;
    std::vector<std::unique_ptr<RawHttpClient>> unfinished;
    // Each client sends a request line and no end of the head, all within moments, so their
    // timeouts fall together.
    for (int each = 0; each < clients; ++each) {
        unfinished.push_back(std::make_unique<RawHttpClient>(server.port()));
        ASSERT_TRUE(unfinished.back()->send("GET /items/1 HTTP/1.1\r\n"));
    }
    for (const auto& client : unfinished) {
        const std::optional<RawAnswer> answer = client->read(10000);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 408);
    }
    // The second group is the count a line may carry. A line without one stands for a single
    // request.
    static const QRegularExpression slow(QStringLiteral("arrives too slowly(; (\\d+) such since the last line)?"));
    // Adds up the requests the log accounts for: 0 for other lines, 1 for a plain line, and the
    // number itself where there is one. A plain line followed by one with "9 such since the last
    // line" makes 1 + 9 = 10.
    const auto counted = [&log] {
        int count = 0;
        for (const QString& line : log.lines()) {
            const QRegularExpressionMatch match = slow.match(line);
            count += !match.hasMatch() ? 0 : match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
        }
        return count;
    };
    EXPECT_TRUE(waitUntil([&counted] { return counted() >= clients; }, 5000));
    // The wait above ends at 10 or more; this line rejects a request counted twice.
    EXPECT_EQ(counted(), clients);
    // Ten separate lines would also add up to the right count, so the number of lines is limited
    // as well.
    EXPECT_LE(log.count(QStringLiteral("arrives too slowly")), 3);
}

// The counterpart to the slow body that gets 408: here 4 KiB come every 150 ms, against 10 bytes
// every 100 ms there, so a steady upload may last longer than the timeout.
TEST(HttpServer, ABodyThatKeepsComingIsTakenPastTheTimeout)
{
    TestHttpServer server(withShortTimeouts());
    RawHttpClient client(server.port());
    const QByteArray body(60 * 1024, 'k');
    ASSERT_TRUE(client.send("POST /echo HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"));
    QElapsedTimer timer;
    timer.start();
    // 60 KiB in pieces of 4 KiB are 15 pieces, and 15 pauses of 150 ms make 2.25 s.
    trickle(client, body, 4096, 150);  // about 2.3 s
    // Makes sure the upload really outlasted the timeout of one second; otherwise the 200 below
    // would prove nothing.
    EXPECT_GT(timer.elapsed(), 2000);
    const std::optional<RawAnswer> answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, body);
}

TEST(HttpServer, ConnectionsBeyondTheLimitAre503)
{
    TestHttpServerOptions options;
    options.limits.maxConnections = 3;
    TestHttpServer server(options);
    std::vector<std::unique_ptr<RawHttpClient>> held;
    // Each connection comes from another loopback address because one address may hold at most
    // half of the port's limit, which is too little here to fill all 3 places. Waiting for each
    // answer makes sure the connection has been counted before the next one comes.
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        held.push_back(std::make_unique<RawHttpClient>(server.port(), QHostAddress(from)));
        ASSERT_TRUE(held.back()->ask(get("/items/1")));
    }
    RawHttpClient refused(server.port());
    // Nothing was sent, so the 503 comes for the connection itself and not for a request.
    const std::optional<RawAnswer> answer = refused.read(5000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_TRUE(refused.closedByServer(5000));
    EXPECT_EQ(server.openConnections(), 3);

    // Dropping the client closes its connection. The server notices in its own time, so its count
    // is awaited before the next client tries the freed place.
    held.pop_back();
    ASSERT_TRUE(waitUntil([&server] { return server.openConnections() == 2; }, 5000));
    RawHttpClient admitted(server.port());
    const std::optional<RawAnswer> again = admitted.ask(get("/items/2"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// A client that opens connections and keeps them (a slow-loris attack) holds no more than its
// address's share, and at most half the port's: a client at another address still gets in, and
// a trusted proxy, which speaks for many clients, counts toward the port's limit only.
TEST(HttpServer, OneAddressHoldsNoMoreThanItsShareOfTheConnections)
{
    // share is the configured limit per address, and held the number of connections one address is
    // expected to keep.
    struct Case {
        const char* name;
        int share;
        int held;
    };
    // The port takes 8 connections. A share of 3 holds as it is, while a share of 50 is cut to
    // half the port's limit, 8 / 2 = 4.
    const Case cases[] = {{"the configured share", 3, 3}, {"a share beyond half the port's", 50, 4}};
    for (const Case& c : cases) {
        TestHttpServerOptions options;
        options.limits.maxConnections = 8;
        options.limits.maxConnectionsPerAddress = c.share;
        options.trustedProxies = {QHostAddress(QStringLiteral("127.0.0.9"))};
        TestHttpServer server(options);
        std::vector<std::unique_ptr<RawHttpClient>> attacker;
        for (int i = 0; i < 6; ++i)
            attacker.push_back(std::make_unique<RawHttpClient>(server.port(), QHostAddress("127.0.0.2")));
        int refused = 0;
        for (const auto& client : attacker) {
            // An admitted connection has sent no request and hears nothing, so its read ends empty
            // after 300 ms; a refused one has its 503 waiting.
            const std::optional<RawAnswer> answer = client->read(300);
            refused += answer && answer->status == 503 ? 1 : 0;
        }
        // Of the 6 connections opened, 3 are refused in the first case and 2 in the second.
        EXPECT_EQ(refused, 6 - c.held) << c.name;
        EXPECT_EQ(server.openConnections(), c.held) << c.name;

        RawHttpClient other(server.port(), QHostAddress("127.0.0.3"));
        const std::optional<RawAnswer> answer = other.ask(get("/items/7"));
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, 200) << c.name;
        std::vector<std::unique_ptr<RawHttpClient>> proxied;
        // Fills the places left beside the held ones and the other client. In the first case these
        // are 8 - 3 - 1 = 4, more than the share of 3, so they fit only if the proxy's address is
        // exempt from it.
        for (int i = 0; i < 8 - c.held - 1; ++i) {
            proxied.push_back(std::make_unique<RawHttpClient>(server.port(), QHostAddress("127.0.0.9")));
            const std::optional<RawAnswer> through = proxied.back()->ask(get("/items/8"));
            ASSERT_TRUE(through) << c.name;
            EXPECT_EQ(through->status, 200) << c.name;
        }
    }
}

// Four uploads of 200 MiB run at once. Kept in memory they would take 800 MiB, while the growth
// allowed is 64 MiB.
TEST(HttpServer, LargeBodiesGoToFilesAndMemoryStaysFlat)
{
    constexpr qint64 size = 200 * mebibyte;
    QTemporaryDir dir;
    QFile upload(dir.filePath("upload.bin"));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    ASSERT_TRUE(upload.resize(size));
    upload.close();
    TestHttpServerOptions options;
    options.limits.spoolFolder = dir.filePath("spool");
    TestHttpServer server(options);
    const qint64 before = residentBytes();

    std::vector<std::unique_ptr<QProcess>> uploads;
    // Started directly rather than through curl(), which would run them one after another. Chunked
    // encoding withholds the size from the server in advance, and the empty "Expect:" stops curl
    // from waiting for leave to send.
    for (int i = 0; i < 4; ++i) {
        uploads.push_back(std::make_unique<QProcess>());
        uploads.back()->start("curl",
                              {"-s", "--max-time", "120", "-H", "Transfer-Encoding: chunked", "-H", "Expect:", "-X",
                               "POST", "-T", upload.fileName(), server.url("/body")});
    }
    // Watches the memory while the uploads run; a reading taken afterwards would miss a peak that
    // has already been released.
    const qint64 highest = highestResidentBytesUntilDone(uploads);
    // The route answers with the size it received and where the body was kept, here "209715200
    // file".
    for (const auto& process : uploads)
        EXPECT_EQ(process->readAllStandardOutput(), QByteArray::number(size) + " file");
    EXPECT_LT(highest - before, 64 * mebibyte);
    // The files go with their requests.
    EXPECT_TRUE(waitUntil([&] { return QDir(dir.filePath("spool")).isEmpty(); }, 5000));

    // A body of 5 bytes stays in memory, so the folder isn't used for everything.
    const CurlResult small = curl({"--data-binary", "small", server.url("/body")});
    EXPECT_EQ(small.out, "5 memory");
}

// The file part stands between two short ones. The last field is found only if the end of the 3
// MiB part was recognised at the right byte.
TEST(HttpServer, AMultipartBodyInAFileIsSplitWithoutReadingItWhole)
{
    QTemporaryDir dir;
    QByteArray big(3 * static_cast<int>(mebibyte), Qt::Uninitialized);
    // The values run through 0 to 250 in steps of 7, so the content includes zero bytes, line
    // breaks and dashes, which the search for the boundary must pass over.
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7) % 251);
    QFile file(dir.filePath("big.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(big);
    file.close();
    TestHttpServer server;

    const CurlResult form
        = curl({"-F", "text=hello", "-F", "file=@" + file.fileName(), "-F", "last=end", server.url("/parts")});
    ASSERT_EQ(form.exitCode, 0);
    const QJsonArray parts = QJsonDocument::fromJson(form.out).array();
    ASSERT_EQ(parts.size(), 3) << form.out.left(300).toStdString();
    EXPECT_EQ(QByteArray::fromBase64(parts.at(0)["data"].toString().toLatin1()), "hello");
    EXPECT_EQ(QByteArray::fromBase64(parts.at(1)["data"].toString().toLatin1()), big);
    EXPECT_EQ(QByteArray::fromBase64(parts.at(2)["data"].toString().toLatin1()), "end");
    // The route reports for each part whether its data lies in a file; the big one has to.
    EXPECT_TRUE(parts.at(1)["inFile"].toBool());
    EXPECT_TRUE(parts.at(1)["disposition"].toString().contains("filename=\"big.bin\""));
}

TEST(HttpServer, ARestartedServerGetsItsPortBackAtOnce)
{
    quint16 port = 0;
    {
        TestHttpServer server;
        port = server.port();
        // Connections the server ends itself linger in the kernel after it is gone.
        std::vector<std::unique_ptr<RawHttpClient>> clients;
        // Asking for the close makes the server the side that ends each connection first, and that
        // side is where the kernel keeps the finished connection for a while.
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<RawHttpClient>(port));
            ASSERT_TRUE(clients.back()->ask("GET /items/1 HTTP/1.1\r\nConnection: close\r\n\r\n"));
        }
        server.stop();
    }
    QString error;
    // With a waiting time of 0 there is a single attempt, so the port has to be available at once
    // despite the lingering connections. A result below 0 means failure, with the reason in error.
    const int descriptor = Http::ListeningSocket::open(QHostAddress::LocalHost, port, error, 0);
    EXPECT_GE(descriptor, 0) << error.toStdString();
    ::close(descriptor);

    // A port still taken is tried again until its holder lets go.
    const int holder = Http::ListeningSocket::open(QHostAddress::LocalHost, port, error, 0);
    ASSERT_GE(holder, 0);
    // The holder is still listening, and with no time to wait the second attempt fails straight
    // away.
    EXPECT_LT(Http::ListeningSocket::open(QHostAddress::LocalHost, port, error, 0), 0);
    // Lets go of the port after 700 ms, from another thread because the retry below blocks this
    // one.
    std::thread release([holder] {
        QThread::msleep(700);
        ::close(holder);
    });
    QElapsedTimer timer;
    timer.start();
    const int retried = Http::ListeningSocket::open(QHostAddress::LocalHost, port, error, 5000);
    // The thread has to be joined before its object is destroyed, or the program would be
    // terminated.
    release.join();
    EXPECT_GE(retried, 0) << error.toStdString();
    // The bound is 500 and not 700 because the thread may have begun its sleep before the timer
    // started. It still proves that the port was waited for.
    EXPECT_GE(timer.elapsed(), 500);
    ::close(retried);
}

// Idle keep-alive connections hold their places only while there is room. Beside 200 of them from
// four addresses (the port's limit, each address at its share), new clients are answered, each in
// the place of one idle the longest from the address holding the most, while a request in
// progress, here an upload half sent, is never cut.
TEST(HttpServer, IdleKeepAliveConnectionsGiveWayToNewClients)
{
    TestHttpServer server;
    constexpr int addresses = 4;
    std::vector<std::unique_ptr<RawHttpClient>> idle;
    for (int address = 0; address < addresses; ++address) {
        for (int i = 0; i < 50; ++i) {
            idle.push_back(std::make_unique<RawHttpClient>(
                server.port(), QHostAddress(QStringLiteral("127.0.0.%1").arg(address + 2))));
            ASSERT_TRUE(idle.back()->ask(get("/items/1"))) << address << " " << i;
        }
    }
    ASSERT_EQ(server.openConnections(), 200);
    // A connection gives way only after it has been idle for a set time. The extra 100 ms bring
    // the youngest of the 200 past it too.
    QThread::msleep(static_cast<unsigned long>(Http::OpenConnections::idleBeforeGivingWay.count()) + 100);

    RawHttpClient uploading(server.port(), QHostAddress(QStringLiteral("127.0.0.6")));
    const QByteArray body(4000, 'u');
    // Sends 2000 of the 4000 bytes, so this request is under way while the newcomers push for
    // places.
    ASSERT_TRUE(uploading.send("POST /echo HTTP/1.1\r\nContent-Length: 4000\r\n\r\n" + body.left(2000)));
    std::vector<std::unique_ptr<RawHttpClient>> newcomers;
    for (int i = 0; i < 20; ++i) {
        newcomers.push_back(std::make_unique<RawHttpClient>(server.port()));
        const std::optional<RawAnswer> answer = newcomers.back()->ask(get("/json"));
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
    }
    const CurlResult query = curl({server.url("/json")});
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_TRUE(QJsonDocument::fromJson(query.out)["ok"].toBool()) << query.out.toStdString();
    // The second half goes out after the other clients were served: a complete echo shows that the
    // connection was left alone.
    ASSERT_TRUE(uploading.send(body.mid(2000)));
    const std::optional<RawAnswer> uploaded = uploading.read();
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 200);
    EXPECT_EQ(uploaded->body, body);

    // The upload, the 20 clients that stay and curl each took an idle one's place.
    constexpr int gaveWay = 22;
    std::vector<int> closedPerAddress(addresses, 0);
    // Run again and again by waitUntil, so the totals build up across calls. Index i / 50 gives
    // the address, for example 120 / 50 = 2 for the third one, and a wait of 1 ms per client keeps
    // a round over 200 of them short.
    const auto countClosed = [&] {
        for (size_t i = 0; i < idle.size(); ++i)
            closedPerAddress[i / 50] += idle[i] && idle[i]->closedByServer(1) ? 1 : 0;
        // A client found closed is dropped once it has been counted, so the next round can't count
        // it again.
        for (auto& client : idle) {
            if (client && !client->isConnected())
                client.reset();
        }
        return std::accumulate(closedPerAddress.begin(), closedPerAddress.end(), 0) >= gaveWay;
    };
    EXPECT_TRUE(waitUntil(countClosed, 10000));
    // The wait ends at 22 or more; the exact number shows that no connection was closed without
    // need.
    EXPECT_EQ(std::accumulate(closedPerAddress.begin(), closedPerAddress.end(), 0), gaveWay);
    const auto [fewest, most] = std::minmax_element(closedPerAddress.begin(), closedPerAddress.end());
    // Taking each place from the address that holds the most spreads 22 closes over 4 addresses as
    // 6, 6, 5 and 5, so the counts differ by at most one.
    EXPECT_LE(*most - *fewest, 1);
}

namespace {

// The kernel's ids of the process's threads.
QSet<QString> threadIds()
{
    // On Linux this folder has one entry per thread of the process, named after the thread's id.
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

}  // namespace

// Each thread's event loop needs a descriptor for its wake-ups: the workers start with the
// listener, not with a first connection that may come when the process runs short of them. The
// threads are told by their ids, so threads of earlier tests that end meanwhile do not count.
TEST(HttpServer, TheWorkersStartWithTheListener)
{
    TestHttpServerOptions options;
    options.workers = 3;
    // Taken before the server exists, so that the difference afterwards leaves only threads
    // started since.
    const QSet<QString> before = threadIds();
    TestHttpServer server(options);
    // Taken before the first connection: a worker started later, on demand, would be missing from
    // the set.
    const QSet<QString> startedWithListener = threadIds() - before;
    // Connections go to the workers in turn: one each.
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    QSet<QString> serving;
    for (int n = 0; n < options.workers; ++n) {
        clients.push_back(std::make_unique<RawHttpClient>(server.port()));
        ASSERT_TRUE(clients.back()->send(get("/thread")));
        const std::optional<RawAnswer> answer = clients.back()->read();
        ASSERT_TRUE(answer);
        serving << QString::fromLatin1(answer->body);
    }
    // Three different ids mean that each worker served one of the connections; with fewer, the
    // check below would miss a worker.
    EXPECT_EQ(serving.size(), options.workers);
    // Asks for a subset, not equality, because other threads may have started together with the
    // workers.
    EXPECT_TRUE(startedWithListener.contains(serving))
        << "serving: " << QStringList(serving.values()).join(' ').toStdString()
        << "; started with the listener: " << QStringList(startedWithListener.values()).join(' ').toStdString();
}

namespace {

// Connections to the port that reset at once (a RST rather than a FIN), as clients that give up do.
void resetAtOnce(quint16 port, int count)
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Lingering switched on with a time of 0 makes close() drop the connection with a reset
    // instead of the usual orderly end.
    const linger now{1, 0};
    for (int each = 0; each < count; ++each) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(socket);
    }
}

// The connections the log counts as failed before a worker took them up.
int notTakenUpCounted(const LogCapture& log)
{
    static const QRegularExpression failed(QStringLiteral("failed to set the socket descriptor of (\\d+) connections"));
    int counted = 0;
    for (const QString& line : log.lines())
        counted += failed.match(line).captured(1).toInt();
    return counted;
}

}  // namespace

// Clients that reset their connections before the server took them up, a burst of them at once:
// the failures are logged a line a second at most, each line with how many came since the one
// before, so that every one is counted.
TEST(HttpServer, BurstOfConnectionsResetBeforeTheyAreTakenUpIsLoggedWithItsCount)
{
    LogCapture log;
    TestHttpServer server;
    constexpr int burst = 100;
    QElapsedTimer timer;
    timer.start();
    // The connections are made and reset while the server takes none up, so it meets them when
    // they are already dead.
    server.withoutAccepting([&] { resetAtOnce(server.port(), burst); });
    // Those held back since the last line are told with the next failure a second after it.
    int made = burst;
    const QDeadlineTimer deadline(30000);
    // Waits up to 250 ms for the log to account for the failures made so far, and otherwise makes
    // one more to bring out a line with those held back. made grows along with them, so the target
    // stays exact, and the deadline ends the loop if the count is never reached.
    while (!waitUntil([&] { return notTakenUpCounted(log) >= made; }, 250) && !deadline.hasExpired()) {
        server.withoutAccepting([&] { resetAtOnce(server.port(), 1); });
        ++made;
    }
    const int lines = log.count(QStringLiteral("failed to set the socket descriptor"));
    EXPECT_EQ(notTakenUpCounted(log), made);
    // Allows a first line at once and then one per second that has passed. The lines are counted
    // before the time is read, so the elapsed time covers them.
    EXPECT_LE(lines, timer.elapsed() / 1000 + 1);
    // The server still serves.
    RawHttpClient client(server.port());
    EXPECT_TRUE(client.ask(get("/items/1")));
}

namespace {

// Whether a TCP connection to the loopback port is refused.
bool connectionRefused(quint16 port)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connection that succeeds, or fails for another reason, doesn't count as refused. errno is
    // looked at before close(), which could overwrite it.
    const bool refused = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        && errno == ECONNREFUSED;
    ::close(descriptor);
    return refused;
}

}  // namespace

// A stop begins on a thread of its own: the port refuses newcomers at once, while the thread the
// server lives on is still busy, and a connection already waiting to be taken up is cut.
TEST(HttpServer, AStopBegunOnAnotherThreadRefusesAtOnceWhileTheServersThreadIsBusy)
{
    // The stop applies to the whole process. The guard below takes it back on any way out of the
    // test, as a shared_ptr runs its deleter even for a null pointer, and being declared before
    // the server it does so after the server is gone.
    ProcessStop::begin();
    // The later tests of this process run without a stop, whatever becomes of this one.
    const std::shared_ptr<void> resume(nullptr, [](void*) { ProcessStop::resume(); });
    TestHttpServer server;
    // Both flags are shared between the test's thread and the one holding the server, hence
    // atomic: started reports that the server is being kept busy, busy tells it when to end.
    std::atomic<bool> busy{true};
    std::atomic<bool> started{false};
    std::thread owner([&] {
        server.withoutAccepting([&] {
            started = true;
            while (busy)
                QThread::msleep(5);
        });
    });
    // Going on before the block has begun would let the server take up the next connection
    // normally, and the test would check something else.
    EXPECT_TRUE(waitUntil([&] { return started.load(); }, 10000));
    // The kernel completes this connection by itself, so the client is connected although the
    // server hasn't taken it up.
    RawHttpClient waiting(server.port());

    // Called from the test's thread while the other one is still inside withoutAccepting, so it
    // can't rely on that thread to do the work.
    server.stopAccepting();

    EXPECT_TRUE(connectionRefused(server.port()));
    EXPECT_TRUE(waiting.closedByServer());
    // Has to come before the join, because the owner's loop runs until the flag is cleared.
    busy = false;
    owner.join();
    // Asked again after the server's thread has moved on: returning from withoutAccepting must not
    // open the port again.
    EXPECT_TRUE(connectionRefused(server.port()));
}
