#include "Hl7HostFixture.h"

#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <vector>

namespace {

using Hl7ConnectionLimitsTest = Hl7HostFixture;

std::vector<std::unique_ptr<Hl7TestPeer>> connectedPeers(int count, quint16 port)
{
    std::vector<std::unique_ptr<Hl7TestPeer>> peers;
    for (int n = 0; n < count; ++n) {
        peers.push_back(std::make_unique<Hl7TestPeer>());
        EXPECT_TRUE(peers.back()->connectTo(port));
    }
    return peers;
}

// Whether the peer's order is answered.
bool served(Hl7TestPeer& peer, const QByteArray& controlId)
{
    peer.send(Hl7HostFixture::newOmgOrder(controlId));
    const std::optional<QByteArray> answer = peer.next();
    return answer && fieldOf(*answer, "MSA", 2) == controlId;
}

}  // namespace

// All connections of a listening host come from its one address: at the cap, idle connections
// make room for a new one, the one silent the longest first, so they never lock the sender out.
TEST_P(Hl7ConnectionLimitsTest, AtTheCapTheLongestIdleConnectionMakesRoomForTheSender)
{
    ASSERT_EQ(workerOptions.maxConnections, 10) << "the default cap";
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    const std::vector<std::unique_ptr<Hl7TestPeer>> idle = connectedPeers(10, hl7Port);
    idle.front()->send(newOmgOrder("first-again"));
    ASSERT_TRUE(idle.front()->next().has_value()) << "the first connection is the most recently active now";

    QElapsedTimer timer;
    timer.start();
    Hl7TestPeer sender;
    ASSERT_TRUE(sender.connectTo(hl7Port));
    sender.send(newOmgOrder("sender"));
    const std::optional<QByteArray> answer = sender.next(3000);
    ASSERT_TRUE(answer.has_value()) << "the sender is served at once";
    EXPECT_EQ(fieldOf(*answer, "MSA", 2), "sender");
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(idle[1]->waitClosed(2000)) << "the connection idle the longest made room";
    EXPECT_FALSE(idle.front()->waitClosed(100));
}

// A sender reconnecting in a loop at the cap makes room for itself each time: the line on it comes
// at most once a second, with how many connections made room since the last one.
TEST_P(Hl7ConnectionLimitsTest, ConnectionsClosedForNewOnesAreLoggedOnceASecondWithTheirCount)
{
    const LogCapture log(QStringLiteral("INFO"));
    workerOptions.maxConnections = 2;
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    QElapsedTimer timer;
    timer.start();
    const std::vector<std::unique_ptr<Hl7TestPeer>> loop = connectedPeers(32, hl7Port);
    // Answered once the worker took every connection before it.
    ASSERT_TRUE(served(*loop.back(), "last of the loop"));
    const qint64 loopSeconds = timer.elapsed() / 1000;
    // The count held back is written a second after the last line, and so is the one of the
    // connection after the loop.
    QThread::msleep(1100);
    Hl7TestPeer after;
    ASSERT_TRUE(after.connectTo(hl7Port));
    ASSERT_TRUE(served(after, "after the loop"));

    const QRegularExpression held(QStringLiteral("; (\\d+) such since the last line"));
    int lines = 0;
    int closed = 0;
    const auto count = [&] {
        lines = 0;
        closed = 0;
        for (const QString& line : log.lines()) {
            if (!line.contains(QStringLiteral("is closed for a new one")))
                continue;
            ++lines;
            const QRegularExpressionMatch match = held.match(line);
            closed += match.hasMatch() ? match.captured(1).toInt() : 1;
        }
        return closed >= 31;
    };
    waitUntil(count, 5000);
    EXPECT_LE(lines, loopSeconds + 3);
    EXPECT_EQ(closed, 31) << "each connection beyond the cap of 2 made room once";
}

// Connections in the middle of a frame are not idle: at the cap, a new one is closed as it comes.
TEST_P(Hl7ConnectionLimitsTest, BusyConnectionsKeepTheirPlace)
{
    workerOptions.maxConnections = 2;
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    const std::vector<std::unique_ptr<Hl7TestPeer>> busy = connectedPeers(2, hl7Port);
    // An order and the start of the next one in one write: once the order is answered, the rest
    // waits for its end.
    for (const auto& peer : busy) {
        peer->sendRaw(Hl7TestPeer::framed(newOmgOrder("busy")) + '\x0B' + "MSH|^~\\&|HIS");
        ASSERT_TRUE(peer->next().has_value());
    }

    Hl7TestPeer beyondCap;
    ASSERT_TRUE(beyondCap.connectTo(hl7Port));
    EXPECT_TRUE(beyondCap.waitClosed(2000)) << "no connection of the host was idle";
    for (const auto& peer : busy)
        EXPECT_FALSE(peer->waitClosed(100));
}

// Connections a host opens and leaves silent end after the idle time, counted from the last byte;
// the host is served again afterwards.
TEST_P(Hl7ConnectionLimitsTest, IdleConnectionsEndAfterTheIdleTime)
{
    workerOptions.idleTimeoutMs = 3000;
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    QElapsedTimer timer;
    timer.start();
    const std::vector<std::unique_ptr<Hl7TestPeer>> idle = connectedPeers(2, hl7Port);
    idle.front()->send(newOmgOrder("first"));
    ASSERT_TRUE(idle.front()->next().has_value());
    for (const auto& peer : idle)
        EXPECT_TRUE(peer->waitClosed(10000));
    EXPECT_GE(timer.elapsed(), 2500) << "the idle time counts from the last byte";

    Hl7TestPeer later;
    ASSERT_TRUE(later.connectTo(hl7Port));
    later.send(newOmgOrder("later"));
    const std::optional<QByteArray> answer = later.next();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(fieldOf(*answer, "MSA", 2), "later");
}

// Half frames count against the frame deadline from their first byte, however slowly more bytes
// trickle in: connections that start a frame and stop, filling the cap, are closed past the
// deadline, and the sender is served again, its frame split by a pause within the deadline.
TEST_P(Hl7ConnectionLimitsTest, HalfFramesAreClosedPastTheFrameDeadline)
{
    workerOptions.frameTimeoutMs = 2000;
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    QElapsedTimer timer;
    timer.start();
    const std::vector<std::unique_ptr<Hl7TestPeer>> halves = connectedPeers(workerOptions.maxConnections, hl7Port);
    for (const auto& peer : halves) {
        // An order and the start of another in one write: once the order is answered, the half
        // frame has been read.
        peer->sendRaw(Hl7TestPeer::framed(newOmgOrder("before-half")) + Hl7TestPeer::framed("MSH|^~\\&|HIS").left(10));
        ASSERT_TRUE(peer->next().has_value());
    }
    Hl7TestPeer beyondCap;
    ASSERT_TRUE(beyondCap.connectTo(hl7Port));
    EXPECT_TRUE(beyondCap.waitClosed(2000)) << "at the cap with no connection idle";

    // One of them trickles a byte every 100 ms, never the end block.
    for (const char byte : newOmgOrder("half").mid(10, 60)) {
        if (halves.front()->waitClosed(100))
            break;
        halves.front()->sendRaw(QByteArray(1, byte));
    }
    for (const auto& peer : halves)
        EXPECT_TRUE(peer->waitClosed(5000)) << "a trickle of bytes does not move the deadline";
    EXPECT_GE(timer.elapsed(), 1800) << "not before the deadline (a coarse timer may end 5 % early)";

    const QByteArray whole = Hl7TestPeer::framed(newOmgOrder("sender"));
    Hl7TestPeer sender;
    ASSERT_TRUE(sender.connectTo(hl7Port));
    sender.sendRaw(whole.left(30));
    EXPECT_FALSE(sender.next(500).has_value()) << "nothing is answered before the end block";
    sender.sendRaw(whole.mid(30));
    const std::optional<QByteArray> served = sender.next();
    ASSERT_TRUE(served.has_value()) << "a frame that ends within the deadline is taken";
    EXPECT_EQ(fieldOf(*served, "MSA", 2), "sender");
    EXPECT_EQ(fieldOf(*served, "MSA", 1), "AA");
    // A line break after the frame, as some senders write, starts no frame.
    sender.sendRaw("\r\n");
    EXPECT_FALSE(sender.waitClosed(3000)) << "a connection between frames has no deadline";
}

INSTANTIATE_FOR_BOTH_DIALECTS(Hl7ConnectionLimitsTest);
