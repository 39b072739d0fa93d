#include "TestHttpServer.h"

#include "core/PeerBytes.h"
#include "core/PeerPace.h"
#include "http/AnswerRoom.h"
#include "support/LogCapture.h"
#include "support/SmallVolume.h"
#include "support/WaitFor.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr qint64 holdersMebibyte = 1024 * 1024;
// How long a test waits for an event before it calls its absence a fault: far past what a busy
// two-core machine takes.
constexpr int holdersFaultBoundMs = 180000;
// What a 0.25 Mbit/s link moves a tenth of a second.
constexpr std::size_t holdersLinkBytesPerTick = 3200;
constexpr auto holdersTick = std::chrono::milliseconds(100);
const QString holderAddress = QStringLiteral("127.0.0.2");
const QString newcomerAddress = QStringLiteral("127.0.0.3");

enum class HolderPace { Full, Link, Stalled };

// A client of the holder's address on a socket of its own, on a thread of its own: it reads its
// answer, or sends its body after the first `sentAtOnce` bytes, at its pace until told to go at
// full speed; then it reads the answer to its end. Its outcome: the bytes it read, and whether the
// server closed the connection before the whole answer came.
class PacedHolder {
public:
    PacedHolder(quint16 port, const QByteArray& head, qint64 bodyBytes, qint64 sentAtOnce, HolderPace pace)
        : m_pace(pace)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, qPrintable(holderAddress), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        const bool connected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
            && ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
        m_thread = std::thread([this, connected, head, bodyBytes, sentAtOnce] {
            if (connected && sendAll(head.constData(), head.size()))
                sendBody(bodyBytes, sentAtOnce);
            readAnswer();
            m_done = true;
        });
    }
    ~PacedHolder()
    {
        m_fast = true;
        m_thread.join();
        ::close(m_fd);
    }
    PacedHolder(const PacedHolder&) = delete;
    PacedHolder& operator=(const PacedHolder&) = delete;

    void fullSpeed() { m_fast = true; }
    bool done() const { return m_done; }
    qint64 bytesRead() const { return m_read; }
    // The whole answer, as its head's length tells.
    bool whole() const { return m_whole; }

private:
    // One holdersTick's bytes at the client's pace: all, a link's, or none.
    std::size_t allowance(std::size_t all) const
    {
        if (m_fast || m_pace == HolderPace::Full)
            return all;
        return m_pace == HolderPace::Link ? std::min(all, holdersLinkBytesPerTick) : 0;
    }

    bool sendAll(const char* bytes, qint64 length)
    {
        for (qint64 sent = 0; sent < length;) {
            const ssize_t count = ::send(m_fd, bytes + sent, std::size_t(length - sent), MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += count;
        }
        return true;
    }

    void sendBody(qint64 bodyBytes, qint64 sentAtOnce)
    {
        const QByteArray block(64 * 1024, 'u');
        for (qint64 sent = 0; sent < bodyBytes;) {
            const std::size_t left = std::size_t(std::min<qint64>(block.size(), bodyBytes - sent));
            const std::size_t now = sent < sentAtOnce ? left : allowance(left);
            if (now == 0 || (now < left && !m_fast)) {
                if (now > 0 && !sendAll(block.constData(), qint64(now)))
                    return;
                sent += qint64(now);
                std::this_thread::sleep_for(holdersTick);
                continue;
            }
            if (!sendAll(block.constData(), qint64(now)))
                return;
            sent += qint64(now);
        }
    }

    // Reads at the pace given; the answer's length comes from its head.
    void readAnswer()
    {
        QByteArray head;
        qint64 expected = -1;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const std::size_t wanted = head.contains("\r\n\r\n") ? allowance(buffer.size()) : buffer.size();
            if (wanted == 0) {
                std::this_thread::sleep_for(holdersTick);
                continue;
            }
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, holdersFaultBoundMs) <= 0)
                return;
            const ssize_t count = ::recv(m_fd, buffer.data(), wanted, 0);
            if (count <= 0)
                return;
            m_read += count;
            if (expected < 0) {
                head.append(buffer.data(), int(count));
                const int end = head.indexOf("\r\n\r\n");
                const int length = head.toLower().indexOf("content-length:");
                if (end >= 0 && length >= 0)
                    expected = end + 4
                        + head.mid(length + 15, head.indexOf('\r', length) - length - 15).trimmed().toLongLong();
            }
            if (expected >= 0 && m_read >= expected) {
                m_whole = true;
                return;
            }
            if (wanted < buffer.size() && !m_fast)
                std::this_thread::sleep_for(holdersTick);
        }
    }

    const HolderPace m_pace;
    int m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::atomic<bool> m_fast{false};
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_read{0};
    std::atomic<bool> m_whole{false};
    std::thread m_thread;
};

// The room of bytes kept for peers made small, so that one holder fills most of it; as before
// afterwards. Answers wait for room up to a fault's bound meanwhile.
class HoldersRoom {
public:
    explicit HoldersRoom(std::uint64_t total)
    {
        PeerBytes::setTotal(total);
        Http::AnswerRoom::setLongestWait(std::chrono::milliseconds(holdersFaultBoundMs));
    }
    ~HoldersRoom()
    {
        PeerBytes::setTotal(PeerBytes::defaultTotal);
        Http::AnswerRoom::setLongestWait(Http::AnswerRoom::defaultWait);
    }
    HoldersRoom(const HoldersRoom&) = delete;
    HoldersRoom& operator=(const HoldersRoom&) = delete;
};

std::uint64_t heldByAddress(const QString& address)
{
    return Http::AnswerRoom::room().heldBy(address.toStdString());
}

}  // namespace

// What is held for a peer gives way for another address only once its peer has stalled: a reader
// of an answer held in memory, or a sender of a body spooled to the temporary folder (on the
// ordinary disk, or on a small tmpfs), at full speed, at a 0.25 Mbit/s link's pace, or stalled.
// Its address holds 17-20 of the room's 24 MiB when a newcomer of another address asks for an
// answer of 16 MiB (or 12), less than the holder holds: the newcomer is served, and a stalled holder
// is ended (given way, one line saying so, or closed as a client that takes or sends nothing,
// whichever comes first); a holder at a link's pace is never ended, and the newcomer is served past
// the room while it goes on.
TEST(PeerRoomHolders, OnlyAStalledHolderIsEndedForANewcomerAndTheNewcomerIsServed)
{
    struct Case {
        const char* name;
        bool sender;
        bool smallFolder;
        HolderPace pace;
        qint64 asked;
    };
    constexpr qint64 newcomerAsks = 16 * holdersMebibyte;
    const std::vector<Case> cases{
        {"reader at full speed", false, false, HolderPace::Full, newcomerAsks},
        {"reader at 0.25 Mbit/s", false, false, HolderPace::Link, newcomerAsks},
        {"stalled reader", false, false, HolderPace::Stalled, newcomerAsks},
        {"sender at full speed", true, false, HolderPace::Full, newcomerAsks},
        {"sender at 0.25 Mbit/s", true, false, HolderPace::Link, newcomerAsks},
        {"stalled sender", true, false, HolderPace::Stalled, newcomerAsks},
        {"sender at full speed, small folder", true, true, HolderPace::Full, newcomerAsks},
        {"sender at 0.25 Mbit/s, small folder", true, true, HolderPace::Link, newcomerAsks},
        {"stalled sender, small folder", true, true, HolderPace::Stalled, newcomerAsks},
        {"reader at 0.25 Mbit/s, a newcomer asking less than it holds", false, false, HolderPace::Link,
         12 * holdersMebibyte},
    };
    constexpr qint64 held = 20 * holdersMebibyte;
    const HoldersRoom room(24 * holdersMebibyte);
    for (const Case& c : cases) {
        SmallVolume volume(40 * holdersMebibyte);
        if (c.smallFolder && !volume.mounted()) {
            std::cout << "skipped " << c.name << ": a tmpfs can't be mounted here" << std::endl;
            continue;
        }
        TestHttpServerOptions options;
        options.limits.spoolFolder = c.smallFolder ? volume.path() : QString();
        const LogCapture log(QStringLiteral("WARN"));
        TestHttpServer server(options);
        const QByteArray head = c.sender
            ? "POST /body HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
                + QByteArray::number(held) + "\r\n\r\n"
            : "GET /memory/" + QByteArray::number(held) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        PacedHolder holder(server.port(), head, c.sender ? held : 0, 17 * holdersMebibyte, c.pace);
        ASSERT_TRUE(waitUntil(
            [&] { return heldByAddress(holderAddress) >= std::uint64_t(17 * holdersMebibyte) || holder.done(); },
            holdersFaultBoundMs))
            << c.name;

        QProcess newcomer;
        newcomer.start(QStringLiteral("curl"),
                       {"-s", "--max-time", "300", "--interface", newcomerAddress,
                        server.url(QStringLiteral("/memory/%1").arg(c.asked))});
        ASSERT_TRUE(newcomer.waitForStarted()) << c.name;
        ASSERT_TRUE(newcomer.waitForFinished(holdersFaultBoundMs)) << c.name;
        EXPECT_EQ(newcomer.exitCode(), 0) << c.name;
        EXPECT_EQ(newcomer.readAllStandardOutput(), TestHttpServer::streamedBody(int(c.asked))) << c.name;
        if (c.pace == HolderPace::Link) {
            EXPECT_FALSE(holder.done()) << c.name << ": the newcomer waited for the holder";
        }

        const bool stalled = c.pace == HolderPace::Stalled;
        if (stalled) {
            // Told to read on only once the server ended it: what it then reads is what was queued.
            EXPECT_TRUE(waitUntil([] { return heldByAddress(holderAddress) == 0; }, holdersFaultBoundMs)) << c.name;
        }
        holder.fullSpeed();
        ASSERT_TRUE(waitUntil([&] { return holder.done(); }, holdersFaultBoundMs)) << c.name;
        EXPECT_EQ(holder.whole(), !stalled) << c.name << ": " << holder.bytesRead() << " bytes read";
        EXPECT_LE(log.count(QStringLiteral("gives way to ")), stalled ? 1 : 0) << c.name;
        EXPECT_TRUE(waitUntil([] { return heldByAddress(holderAddress) == 0 && heldByAddress(newcomerAddress) == 0; },
                              holdersFaultBoundMs))
            << c.name;
    }
}
