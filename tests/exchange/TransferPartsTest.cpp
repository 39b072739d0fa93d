/*
 * Tests the session registry, the HTTP client's request writer and response reader, and the
 * receiver that puts uploaded chunks into files. The network tests run on one thread over a pair
 * of connected local sockets: the peer's bytes, and its hang-up where there is one, are sent
 * before the reader starts, so blocking reads need no second thread. The file tests call the
 * receiver directly with hand-built requests and then look at a temporary folder, where earlier
 * chunks decide what later ones may do. Expiry is tested with made-up clock values instead of
 * sleeping.
 */
#include "exchange/Context.h"
#include "exchange/ContextManager.h"
#include "exchange/FileReceiver.h"
#include "exchange/HttpClientWait.h"
#include "exchange/HttpRequestWriter.h"
#include "exchange/HttpResponseReader.h"
#include "http/Request.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Sessions of a kind that never expires by itself, and of one that expires after one second.
struct Plain : Context { };
struct ShortLived : Context {
    qint64 timeout() const override { return 1000; }
};

// A loopback connection: the test writes the peer's answer on `peer` and reads it on `client`.
class Loopback {
public:
    // Listening comes first because port 0 lets the system choose, and the client needs the chosen
    // port. The client can connect before the server accepts, since the system queues the
    // connection; that is what lets one thread play both sides.
    Loopback()
    {
        server.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        client.waitForConnected(5000);
        server.waitForNewConnection(5000);
        peer.reset(server.nextPendingConnection());
    }

    // Waits until the bytes have left Qt's buffer, because no event loop runs here to send them
    // later. An empty piece writes nothing and the wait simply returns.
    void answer(const QByteArray& bytes)
    {
        peer->write(bytes);
        peer->waitForBytesWritten(5000);
    }

    void hangUp()
    {
        peer->disconnectFromHost();
        // With nothing left to send, the disconnect may be complete at once, and waiting on an
        // unconnected socket would only print a warning.
        if (peer->state() != QAbstractSocket::UnconnectedState)
            peer->waitForDisconnected(5000);
    }

    // The order of these members matters. The accepted socket is a QObject child of the server,
    // yet `peer` owns it too; being declared last, it is destroyed first and leaves the server's
    // children, so it is not deleted twice.
    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> peer;
};

// An empty file id or range leaves that header out, while the length header is set from the body
// even when that is empty. A test that needs it missing removes it afterwards.
Http::Request upload(const QByteArray& body, const QString& fileId, const QString& range)
{
    Http::Request request;
    request.body = body;
    Http::Headers::add(request.headers, Http::Headers::contentLength, QString::number(body.size()));
    if (!fileId.isEmpty())
        Http::Headers::add(request.headers, Http::Headers::fileId, fileId);
    if (!range.isEmpty())
        request.headers.insert(Http::Headers::contentRange, range);
    return request;
}

// A file that can't be opened reads as empty, so a comparison with expected content fails instead
// of stopping the test.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(ContextManagerTest, IdsAreUniqueAcrossKindsAndLookupsFindOnlyLiveSessions)
{
    ContextManager<Plain> plains;
    ContextManager<ShortLived> shortLived;
    QSharedPointer<Plain> first = plains.create();
    const QSharedPointer<ShortLived> second = shortLived.create();
    const QSharedPointer<Plain> third = plains.create();
    // Both kinds draw from one counter: if the first id is n, the other manager's session gets n +
    // 1 and the third n + 2. Creating them in another order would break these checks.
    EXPECT_EQ(second->id(), first->id() + 1);
    EXPECT_EQ(third->id(), second->id() + 1);

    EXPECT_EQ(plains.get(first->id()), first);
    // The second session's id is live, but in the other manager, so this one must not find it.
    for (qint64 id : {qint64(0), qint64(-1), second->id(), third->id() + 1000})
        EXPECT_FALSE(plains.get(id)) << id;

    // A request still holding a removed session keeps it alive until it lets go.
    const qint64 firstId = first->id();
    QSharedPointer<Plain> held = plains.get(firstId);
    const QWeakPointer<Plain> watched = held;
    // Two strong references remain, the manager's and `held`. Dropping this one first makes `held`
    // the last after the removal, which the weak pointer then observes.
    first.clear();
    plains.remove(firstId);
    // Removing an id that is already gone must do nothing.
    plains.remove(firstId);
    EXPECT_FALSE(plains.get(firstId));
    EXPECT_FALSE(watched.isNull());
    held.clear();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(plains.get(third->id()), third);
    plains.remove(third->id());
    shortLived.remove(second->id());
}

TEST(ContextManagerTest, ExpiryDropsOnlySessionsIdleBeyondTheirTimeout)
{
    ContextManager<Plain> plains;
    ContextManager<ShortLived> shortLived;
    const qint64 plainId = plains.create()->id();
    const QSharedPointer<ShortLived> session = shortLived.create();
    const qint64 id = session->id();
    session->touch(10000);

    shortLived.removeExpired(11000);  // exactly at last access plus timeout: stays
    EXPECT_TRUE(shortLived.get(id));
    // Puts the last access back to 10000, whatever the lookup above did to it, so that 11001 is
    // exactly one millisecond past 10000 + 1000.
    session->touch(10000);
    shortLived.removeExpired(11001);
    EXPECT_FALSE(shortLived.get(id));

    // Even the latest time a clock value can hold must not expire a session without a time-out.
    plains.removeExpired(std::numeric_limits<qint64>::max());
    EXPECT_TRUE(plains.get(plainId));
    plains.remove(plainId);
}

TEST(ContextManagerTest, SessionIdsFromText)
{
    // Text that isn't wholly a number gives 0, an id the lookup test shows finds nothing.
    // 4294967297 is 2^32 + 1 and would come out as 1 if cut to 32 bits. A negative number is
    // passed on unchanged.
    const struct {
        const char* text;
        qint64 id;
    } cases[] = {{"17", 17}, {"4294967297", 4294967297LL}, {"", 0}, {"x1", 0}, {"1x", 0}, {"-3", -3}};
    for (const auto& one : cases)
        EXPECT_EQ(sessionIdFromText(QString::fromLatin1(one.text)), one.id) << one.text;
}

TEST(HttpRequestWriterTest, HeadHasTargetWithQuestionMarkAndHostWithoutPort)
{
    // The extra text is raw header lines, each with its own line end, placed before the blank
    // line. A target without a query still ends in a question mark, and %20 must stay encoded.
    const struct {
        const char* url;
        const char* extra;
        const char* head;
    } cases[] = {
        {"http://node.example:8000/v2/receiver/7", "", "POST /v2/receiver/7? HTTP/1.1\r\nHost: node.example\r\n\r\n"},
        {"http://127.0.0.1/in?a=1&b=%20", "X-A: 1\r\n",
         "POST /in?a=1&b=%20 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n\r\n"},
    };
    for (const auto& one : cases)
        EXPECT_EQ(HttpRequestWriter::head(QUrl(QString::fromLatin1(one.url)), "POST", one.extra), one.head) << one.url;
}

TEST(HttpRequestWriterTest, PostCarriesContentLengthOnlyWithABody)
{
    Loopback loop;
    const HttpClientWait wait;
    HttpRequestWriter writer(loop.client, wait);
    ASSERT_TRUE(writer.post(QUrl(QStringLiteral("http://h/p")), "A: b\r\n", QByteArray()));
    ASSERT_TRUE(writer.post(QUrl(QStringLiteral("http://h/p")), "A: b\r\n", "12345"));
    QByteArray received;
    const QByteArray expected = "POST /p? HTTP/1.1\r\nHost: h\r\nA: b\r\n\r\n"
                                "POST /p? HTTP/1.1\r\nHost: h\r\nA: b\r\nContent-Length: 5\r\n\r\n12345";
    // TCP may deliver the two requests in any number of pieces, so reading goes on until enough
    // bytes are there or the peer's side stays silent for five seconds.
    while (received.size() < expected.size() && loop.peer->waitForReadyRead(5000))
        received += loop.peer->readAll();
    EXPECT_EQ(received, expected);
}

TEST(HttpResponseReaderTest, ReadsStatusLengthAndBodyInAnyFraming)
{
    const QByteArray longValue(5000, 'v');
    const struct {
        const char* name;
        QByteArray answer;
        bool closes;  // the peer ends the connection after the answer
        bool headRead;
        // A head that fails to parse leaves 0 here, even where its status line was valid, as in
        // the broken header case.
        int status;
        // -1 means that no length was announced, so the body's end comes from the chunks, the
        // close or the status.
        qint64 length;
        QByteArray body;
    } cases[] = {
        {"ok with body in the same read", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, true, 200, 3,
         "abc"},
        {"lower-case length", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nxy", false, true, 200, 2, "xy"},
        {"length without blank", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello", false, true, 200, 5, "hello"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: 1\r\n\r\n",
         false, true, 200, -1, "abcde"},
        {"1.0 ended by the connection", "HTTP/1.0 404\r\n\r\nnot here", true, true, 404, -1, "not here"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, true, 204, -1, ""},
        {"long header line", "HTTP/1.1 201 Created\r\nX-Long: " + longValue + "\r\nContent-Length: 0\r\n\r\n", false,
         true, 201, 0, ""},
        {"not HTTP", "220 mail.example ESMTP\r\n", false, false, 0, -1, ""},
        {"broken header line", "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", false, false, 0, -1, ""},
    };
    for (const auto& one : cases) {
        // A cut at 0 sends everything in the second piece, 7 splits inside the HTTP version, and
        // 30 falls inside the first case's Content-Length name (17 bytes of status line, then 13).
        // Answers shorter than 30 bytes go whole in the first piece.
        for (const int cut : {0, 7, 30}) {
            Loopback loop;
            const HttpClientWait wait(nullptr, 2000);
            HttpResponseReader reader(loop.client, wait);
            // The answer in two pieces, which may arrive in two reads.
            loop.answer(one.answer.left(cut));
            loop.answer(one.answer.mid(cut));
            // Without a length or chunks, the close is what marks the body's end. Bytes sent
            // before it can still be read.
            if (one.closes)
                loop.hangUp();
            ASSERT_EQ(reader.readHead(), one.headRead) << one.name << " " << cut;
            EXPECT_EQ(reader.status(), one.status) << one.name;
            EXPECT_EQ(reader.contentLength(), one.length) << one.name;
            QByteArray body;
            if (one.headRead) {
                EXPECT_TRUE(reader.readBody(body)) << one.name << " " << cut;
            }
            EXPECT_EQ(body, one.body) << one.name << " " << cut;
        }
    }
}

TEST(HttpResponseReaderTest, PeerClosingMidwayOrStallingFailsTheRead)
{
    {
        Loopback loop;
        loop.answer("HTTP/1.1 200 OK\r\nContent-Le");
        loop.hangUp();
        const HttpClientWait wait;
        HttpResponseReader reader(loop.client, wait);
        EXPECT_FALSE(reader.readHead());
    }
    {
        Loopback loop;
        // Announces ten bytes but sends three: the head is complete and must be read, and the
        // shortfall shows in the body alone.
        loop.answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        loop.hangUp();
        const HttpClientWait wait;
        HttpResponseReader reader(loop.client, wait);
        ASSERT_TRUE(reader.readHead());
        QByteArray body;
        EXPECT_FALSE(reader.readBody(body));
        EXPECT_TRUE(reader.error());
    }
    {
        // A peer that answers nothing: the time-out ends the wait, and so does the cancel flag.
        Loopback loop;
        const HttpClientWait shortWait(nullptr, 300);
        HttpResponseReader timed(loop.client, shortWait);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(timed.readHead());
        EXPECT_LT(timer.elapsed(), 5000);
        // Set before the read begins, so returning early can only come from the flag. It is passed
        // by address and has to outlive the wait.
        std::atomic_bool cancel{true};
        const HttpClientWait canceled(&cancel);
        HttpResponseReader stopped(loop.client, canceled);
        timer.restart();
        EXPECT_FALSE(stopped.readHead());
        // Far below the wait's 30 s, far above what a loaded machine adds.
        EXPECT_LT(timer.elapsed(), 10000);
    }
}

TEST(FileReceiverTest, ChunksContinueTheFileExactly)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("session"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray data = QByteArray(250, 'd');
    // These steps share one file and depend on their order. After the second it holds 200 bytes,
    // so the repeated chunk at 100 no longer continues it, while 200-249 does and completes the
    // 250. A range ending before its start is refused as well, and a unit other than bytes counts
    // as malformed.
    const struct {
        const char* range;
        int first;
        int size;
        FileReceiver::Result result;
    } steps[] = {
        {"bytes 0-99/250", 0, 100, FileReceiver::Result::Partial},
        {"bytes 100-199/250", 100, 100, FileReceiver::Result::Partial},
        {"bytes 100-199/250", 100, 100, FileReceiver::Result::RangeNotSatisfied},  // repeated
        {"bytes 100-50/250", 100, 100, FileReceiver::Result::RangeNotSatisfied},
        {"items 0-9/10", 0, 10, FileReceiver::Result::BadRange},
        {"bytes 200-249/250", 200, 50, FileReceiver::Result::Complete},
    };
    for (const auto& step : steps) {
        const Http::Request request
            = upload(data.mid(step.first, step.size), QStringLiteral("f.dcm"), QString::fromLatin1(step.range));
        const FileReceiver::Written written = FileReceiver::receive(folder, request);
        // The completed path is given for the last chunk alone. A refused chunk has no path and
        // keeps 0, whereas a written one reports the bytes that were there before, such as 100 for
        // the second step.
        EXPECT_EQ(written.result, step.result) << step.range;
        EXPECT_EQ(written.completed().isEmpty(), step.result != FileReceiver::Result::Complete) << step.range;
        // A chunk written keeps what the file held before it.
        EXPECT_EQ(written.kept, written.path.isEmpty() ? 0 : step.first) << step.range;
    }
    // Exactly 250 bytes also shows that the refused chunks in between added nothing.
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/f.dcm")), data);

    // Past 4 GiB a chunk is placed by 64-bit values.
    EXPECT_EQ(FileReceiver::receive(folder, upload("x", QStringLiteral("big"), QStringLiteral("bytes 0-0/5000000000")))
                  .result,
              FileReceiver::Result::Partial);
}

TEST(FileReceiverTest, NamesStayInsideTheSessionFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("session"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The link points outside the folder at a file that doesn't exist, so writing through it would
    // create that file, which is checked for below.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")), folder + QStringLiteral("/link")));
    for (const char* name : {"../x", "..", ".", "a/b", "link", "x\\y", "%2e%2e"}) {
        EXPECT_EQ(FileReceiver::receive(folder, upload("data", QString::fromLatin1(name), QString())).result,
                  FileReceiver::Result::BadName)
            << name;
    }
    EXPECT_EQ(FileReceiver::receive(folder, upload("data", QString(129, QLatin1Char('n')), QString())).result,
              FileReceiver::Result::BadName);
    // The place where "../x" would have landed.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("outside"))));

    // Leading dots are fine within a longer name; what is refused above is a name that is just
    // dots. Without a range the body is the whole file, hence complete at once.
    const FileReceiver::Written written
        = FileReceiver::receive(folder, upload("data", QStringLiteral("..x_1.dcm"), QString()));
    ASSERT_EQ(written.result, FileReceiver::Result::Complete);
    EXPECT_EQ(written.completed(), folder + QStringLiteral("/..x_1.dcm"));
    // Neither name nor range is sent here, and the missing length is what gets reported.
    Http::Request noLength = upload("data", QString(), QString());
    noLength.headers.remove(Http::Headers::contentLength);
    EXPECT_EQ(FileReceiver::receive(folder, noLength).result, FileReceiver::Result::LengthRequired);
}
