#include "TestHttpServer.h"

#include "core/PeerBytes.h"
#include "http/AnswerRoom.h"
#include "support/RawHttpClient.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int answerMebibyte = 1024 * 1024;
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
    // the deadline.
    qint64 readToClose(int timeoutMs = 10000)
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
    int m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    bool m_connected = false;
};

QString memoryPath(int bytes)
{
    return QStringLiteral("/memory/%1").arg(bytes);
}

std::uint64_t heldByReader()
{
    return Http::AnswerRoom::room().heldBy(reader.toStdString());
}

}  // namespace

// Clients reading nothing keep their answers, and the room with them, until another address needs
// it: then the oldest answer of the address holding most gives way, its connection closed.
TEST(HttpAnswerRoom, ASlowReaderOfTheAddressHoldingMostGivesWayToAnotherAddress)
{
    const SmallPeerRoom room(48 * answerMebibyte, 4 * answerMebibyte);
    TestHttpServer server;
    RawHttpClient other(server.port(), QHostAddress(QStringLiteral("127.0.0.3")));
    const QByteArray request = other.getRequest(memoryPath(16 * answerMebibyte));
    std::vector<std::unique_ptr<SilentReader>> readers;
    for (std::uint64_t i = 1; i <= 3; ++i) {
        readers.push_back(std::make_unique<SilentReader>(server.port(), request));
        ASSERT_TRUE(readers.back()->connected());
        ASSERT_TRUE(waitUntil([i] { return heldByReader() == i * 16 * answerMebibyte; })) << heldByReader();
    }

    const std::optional<RawAnswer> answer = other.ask(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, TestHttpServer::streamedBody(16 * answerMebibyte));

    // Closed before the whole answer came (what was still unread may be lost to a reset).
    const qint64 cut = readers.front()->readToClose();
    EXPECT_GE(cut, 0);
    EXPECT_LT(cut, 16 * answerMebibyte);
    EXPECT_EQ(heldByReader(), 2u * 16 * answerMebibyte);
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
    ASSERT_TRUE(waitUntil([] { return heldByReader() > 0; })) << slow.readAllStandardError().toStdString();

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
    EXPECT_TRUE(waitUntil([] { return heldByReader() == 0; }));
}
