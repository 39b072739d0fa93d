#include "TestHttpServer.h"

#include "core/PeerBytes.h"
#include "core/RoomHolding.h"
#include "core/SharedRoom.h"
#include "http/AnswerRoom.h"
#include "support/LogCapture.h"
#include "support/RawHttpClient.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int answerMebibyte = 1024 * 1024;
// How long a test waits for an event before it calls its absence a fault: far past what a busy
// two-core machine takes.
constexpr int answerRoomFaultBoundMs = 180000;
const QString reader = QStringLiteral("127.0.0.2");

// The room of bytes kept for peers made small, so that a few answers fill it; as before afterwards.
class SmallPeerRoom {
public:
    SmallPeerRoom(std::uint64_t total, std::uint64_t margin)
    {
        PeerBytes::setTotal(total);
        Http::AnswerRoom::room().setMargin(margin);
    }
    // Its margin with it.
    ~SmallPeerRoom() { PeerBytes::setTotal(PeerBytes::defaultTotal); }
    SmallPeerRoom(const SmallPeerRoom&) = delete;
    SmallPeerRoom& operator=(const SmallPeerRoom&) = delete;
};

// A client that sends its request and reads nothing until told to (a Qt socket would read all that
// comes into its own buffer): its answer waits in the server.
class SilentReader {
public:
    SilentReader(quint16 port, const QByteArray& request)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, qPrintable(reader), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        m_connected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
            && ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0
            && ::send(m_fd, request.constData(), size_t(request.size()), 0) == request.size();
    }
    ~SilentReader() { ::close(m_fd); }
    SilentReader(const SilentReader&) = delete;
    SilentReader& operator=(const SilentReader&) = delete;

    bool connected() const { return m_connected; }
    // Reads until the server closes the connection: the bytes read, or -1 when it stays open past
    // the deadline (a fault's bound).
    qint64 readToClose(int timeoutMs = answerRoomFaultBoundMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray piece(64 * 1024, Qt::Uninitialized);
        qint64 read = 0;
        for (;;) {
            pollfd wanted{m_fd, POLLIN, 0};
            if (::poll(&wanted, 1, int(deadline.remainingTime())) <= 0)
                return -1;
            const ssize_t got = ::recv(m_fd, piece.data(), size_t(piece.size()), 0);
            if (got <= 0)
                return read;
            read += got;
        }
    }

private:
    // Closed with the test's end of it: a curl started meanwhile inherits no copy.
    int m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool m_connected = false;
};

// Answers wait for room this long at most; as before afterwards.
class AnswerWait {
public:
    explicit AnswerWait(std::chrono::milliseconds wait) { Http::AnswerRoom::setLongestWait(wait); }
    ~AnswerWait() { Http::AnswerRoom::setLongestWait(Http::AnswerRoom::defaultWait); }
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;
};

QString memoryPath(int bytes)
{
    return QStringLiteral("/memory/%1").arg(bytes);
}

QByteArray rawGet(const QString& path)
{
    return "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::uint64_t heldBy(const QString& address)
{
    return Http::AnswerRoom::room().heldBy(address.toStdString());
}

std::uint64_t heldByReader()
{
    return heldBy(reader);
}

// curl's "-i" output: the head, then the body.
struct CurlAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;

    explicit CurlAnswer(const QByteArray& output)
    {
        const int end = output.indexOf("\r\n\r\n");
        head = output.left(end);
        body = end < 0 ? QByteArray() : output.mid(end + 4);
        status = head.split(' ').value(1).toInt();
    }
};

}  // namespace

// Clients reading nothing keep their answers, and the room with them, until another address needs
// more than its share of it: then the oldest answer of the address holding most gives way once its
// client has stalled, its connection closed.
TEST(HttpAnswerRoom, ASlowReaderOfTheAddressHoldingMostGivesWayToAnotherAddress)
{
    const SmallPeerRoom room(40 * answerMebibyte, 4 * answerMebibyte);
    TestHttpServer server;
    RawHttpClient other(server.port(), QHostAddress(QStringLiteral("127.0.0.3")));
    const QByteArray request = other.getRequest(memoryPath(16 * answerMebibyte));
    std::vector<std::unique_ptr<SilentReader>> readers;
    for (std::uint64_t i = 1; i <= 2; ++i) {
        readers.push_back(std::make_unique<SilentReader>(server.port(), request));
        ASSERT_TRUE(readers.back()->connected());
        ASSERT_TRUE(waitUntil([i] { return heldByReader() == i * 16 * answerMebibyte; }, answerRoomFaultBoundMs))
            << heldByReader();
    }

    // 24 MiB, past its share of the room (half of it): answered once the oldest holder, reading
    // nothing, has stalled (PeerPace), seconds later.
    ASSERT_TRUE(other.send(other.getRequest(memoryPath(24 * answerMebibyte))));
    const std::optional<RawAnswer> answer = other.read(answerRoomFaultBoundMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, TestHttpServer::streamedBody(24 * answerMebibyte));

    // Closed before the whole answer came (what was still unread may be lost to a reset).
    const qint64 cut = readers.front()->readToClose();
    EXPECT_GE(cut, 0);
    EXPECT_LT(cut, 16 * answerMebibyte);
    EXPECT_EQ(heldByReader(), 16u * answerMebibyte);
}

// A client alone on a slow link keeps its answer, even one larger than the whole room, while other
// addresses ask for small answers, which cost nothing.
TEST(HttpAnswerRoom, AClientAloneOnASlowLinkIsServedWholeBesideSmallAnswers)
{
    const SmallPeerRoom room(8 * answerMebibyte, 4 * answerMebibyte);
    TestHttpServer server;
    QProcess slow;
    slow.start(QStringLiteral("curl"),
               {"-s", "--max-time", "120", "--limit-rate", "4M", "--interface", reader,
                server.url(memoryPath(16 * answerMebibyte))});
    ASSERT_TRUE(slow.waitForStarted());
    ASSERT_TRUE(waitUntil([] { return heldByReader() > 0; }, answerRoomFaultBoundMs))
        << slow.readAllStandardError().toStdString();

    RawHttpClient other(server.port(), QHostAddress(QStringLiteral("127.0.0.3")));
    for (const int bytes : {int(Http::AnswerRoom::freeBytes), 1}) {
        const std::optional<RawAnswer> answer = other.ask(other.getRequest(memoryPath(bytes)));
        ASSERT_TRUE(answer) << bytes;
        EXPECT_EQ(answer->status, 200) << bytes;
        EXPECT_EQ(answer->body.size(), bytes);
    }

    ASSERT_TRUE(slow.waitForFinished(60000));
    EXPECT_EQ(slow.exitCode(), 0);
    EXPECT_EQ(slow.readAllStandardOutput(), TestHttpServer::streamedBody(16 * answerMebibyte));
    EXPECT_TRUE(waitUntil([] { return heldByReader() == 0; }, answerRoomFaultBoundMs));
}

// A GET whose answer finds no room (it needs more past the room than the holder, which does not give
// way, holds) gives its body back at once and waits holding nothing of it:
// once another address's reader leaves, its handler runs again under the room taken and the client
// gets the answer (a larger one taking the difference at once); when no room comes within the
// bound, 503. The request is logged once however often it is formed; a client alone is served at
// once.
TEST(HttpAnswerRoom, AGetWithoutRoomWaitsHoldingNothingAndIsFormedAgainOnceRoomComes)
{
    const SmallPeerRoom room(32 * answerMebibyte, 32 * answerMebibyte);
    const QString waiter = QStringLiteral("127.0.0.3");
    // More than the holder holds: past the room, no address takes more than the others hold.
    const int asked = 28 * answerMebibyte;
    const int held = 24 * answerMebibyte;
    struct Case {
        QString name;
        bool holder;  // another address reads nothing of a held answer meanwhile
        bool holderLeaves;
        int formedAgain;  // the length of the answer formed again; 0: as first formed
        int status;
        int bodyBytes;
        int formings;  // of every answer, the holder's included
    };
    const std::vector<Case> cases{
        {"alone", false, false, 0, 200, asked, 1},
        {"room-comes", true, true, 0, 200, asked, 3},
        {"grows", true, true, 30 * answerMebibyte, 200, 30 * answerMebibyte, 3},
        {"no-room", true, false, 0, 503, -1, 2},
    };
    for (const Case& c : cases) {
        // Refused once the bound is over, which comes well after the wait below began.
        const AnswerWait wait(std::chrono::milliseconds(c.holderLeaves ? 60000 : 8000));
        LogCapture log;
        TestHttpServer server;
        std::unique_ptr<SilentReader> holder;
        if (c.holder) {
            holder = std::make_unique<SilentReader>(server.port(), rawGet(memoryPath(held)));
            ASSERT_TRUE(holder->connected()) << c.name.toStdString();
            ASSERT_TRUE(waitUntil([&] { return heldByReader() == std::uint64_t(held); }, answerRoomFaultBoundMs))
                << c.name.toStdString();
        }
        QString path = memoryPath(asked) + "?case=" + c.name;
        if (c.formedAgain > 0)
            path += QStringLiteral("&again=%1").arg(c.formedAgain);
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "-i", "--max-time", "90", "--interface", waiter, server.url(path)});
        ASSERT_TRUE(curl.waitForStarted());
        if (c.holder) {
            // Formed once, its body gone again: nothing of it is held, in memory or in the room.
            EXPECT_TRUE(waitUntil([&] { return server.memoryFormings() == 2 && server.liveMemoryBodyBytes() == held; },
                                  answerRoomFaultBoundMs))
                << c.name.toStdString() << " " << server.liveMemoryBodyBytes();
            EXPECT_EQ(heldBy(waiter), 0u) << c.name.toStdString();
            EXPECT_EQ(curl.state(), QProcess::Running) << c.name.toStdString();
        }
        if (c.holderLeaves)
            holder.reset();

        ASSERT_TRUE(curl.waitForFinished(90000)) << c.name.toStdString();
        const CurlAnswer answer(curl.readAllStandardOutput());
        EXPECT_EQ(answer.status, c.status) << c.name.toStdString() << " " << answer.head.toStdString();
        if (c.bodyBytes >= 0)
            EXPECT_EQ(answer.body, TestHttpServer::streamedBody(c.bodyBytes)) << c.name.toStdString();
        else
            EXPECT_TRUE(answer.head.toLower().contains("retry-after: 30")) << answer.head.toStdString();
        EXPECT_EQ(server.memoryFormings(), c.formings) << c.name.toStdString();
        EXPECT_TRUE(log.waitFor(path, answerRoomFaultBoundMs));
        EXPECT_EQ(log.count(path), 1) << c.name.toStdString();
        EXPECT_TRUE(waitUntil([&] { return heldBy(waiter) == 0; }, answerRoomFaultBoundMs)) << c.name.toStdString();
    }
}

// A POST can't be handled twice without a second effect: its answer keeps its body while it waits
// for room, and its handler runs once.
TEST(HttpAnswerRoom, APostWaitsWithItsFormedAnswerAndIsHandledOnce)
{
    const SmallPeerRoom room(32 * answerMebibyte, 32 * answerMebibyte);
    TestHttpServer server;
    auto holder = std::make_unique<SilentReader>(server.port(), rawGet(memoryPath(24 * answerMebibyte)));
    ASSERT_TRUE(holder->connected());
    ASSERT_TRUE(waitUntil([] { return heldByReader() == 24u * answerMebibyte; }, answerRoomFaultBoundMs));
    const QByteArray sent = TestHttpServer::streamedBody(20 * answerMebibyte);
    QTemporaryFile body;
    ASSERT_TRUE(body.open());
    ASSERT_EQ(body.write(sent), sent.size());
    body.flush();

    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {"-s", "--max-time", "90", "--interface", "127.0.0.3", "-H", "Content-Type: application/octet-stream",
                "--data-binary", "@" + body.fileName(), server.url("/echo")});
    ASSERT_TRUE(curl.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return server.routeCalls() == 1; }, answerRoomFaultBoundMs));
    EXPECT_FALSE(curl.waitForFinished(1000));
    holder.reset();

    ASSERT_TRUE(curl.waitForFinished(60000));
    EXPECT_EQ(curl.readAllStandardOutput(), sent);
    EXPECT_EQ(server.routeCalls(), 1);
}
