#include "Bystander.h"
#include "Hl7HostFixture.h"
#include "ThreadStalls.h"

#include "db/Hl7DAO.h"
#include "db/SqlConnection.h"
#include "hl7/encoding/StorageText.h"
#include "hl7/messages/v251/ConverterV251.h"
#include "hl7/net/Hl7HostWorker.h"
#include "hl7/net/Hl7StatusDelivery.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/TcpRelay.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PlayedTable;

// What a play of the table does once it cannot be timed: plays on, for the checks that hold
// however busy the machine is, or is called off, as the timing checks are skipped then and the
// rest of a held-up play would cost minutes for nothing.
enum class Untimed { PlayOn, CallOff };

class Hl7StatusDeliveryTest : public Hl7HostFixture {
protected:
    // Sets up the table of the ways a receiver connects, each row with a host of its own, and
    // plays every row at once.
    void playTable(PlayedTable& table, Untimed untimed);

    // Queues a status message for the client as the event pass does, with this control id and
    // order status.
    void queueStatus(const QByteArray& controlId, hl7::OrderStatus orderStatus = hl7::OrderStatus::IP,
                     const QByteArray& client = "HIS")
    {
        const Hl7HostSettings host = serverHost(hl7Port);
        const hl7::v251::ConverterV251 converter(&host);
        std::shared_ptr<hl7::Message> order;
        std::shared_ptr<hl7::Message> answer;
        ASSERT_TRUE(converter.parseMessage(newOmgOrder(), order, answer));
        hl7::StatusFacts facts;
        facts.studyUid = QStringLiteral("1.2.826.0.1.3680043.99.77");
        facts.withTiming = false;
        facts.status = orderStatus;
        const std::shared_ptr<hl7::Message> status = converter.createStatusMessage(order, facts);
        ASSERT_TRUE(status);
        status->initHeader(host.serviceIdentificator, QString::fromLatin1(client), QString());
        status->msh->controlId = controlId;
        SqlConnection connection;
        ASSERT_TRUE(Hl7DAO::insertOutgoing(connection, hl7::messageToDbText(status), QString::fromLatin1(client)));
    }

    int queued() const { return db->rowCount(QStringLiteral("HL7_FOR_SEND")); }
    int queuedFor(const QByteArray& client) const
    {
        return db
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM HL7_FOR_SEND WHERE DESTINATION = ?"),
                     {QString::fromLatin1(client)})
            .toInt();
    }

    struct HostSide {
        const char* name;
        Hl7HostSettings host;
    };
    // The host listening for the receiver, and the host connecting to `receiver` as its client.
    std::vector<HostSide> bothSides(const QTcpServer& receiver) const
    {
        Hl7HostSettings client = serverHost(receiver.serverPort());
        client.ConnectionType = Hl7HostSettings::TcpClient;
        return {{"listening", serverHost(hl7Port)}, {"client", client}};
    }

    // The receiver's next connection with the host: one it opens, or the next one the client host
    // opens towards `receiver`.
    std::unique_ptr<Hl7TestPeer> nextConnection(const Hl7HostSettings& host, QTcpServer& receiver) const
    {
        if (host.ConnectionType == Hl7HostSettings::TcpClient)
            return receiver.waitForNewConnection(10000)
                ? std::make_unique<Hl7TestPeer>(receiver.nextPendingConnection())
                : nullptr;
        auto peer = std::make_unique<Hl7TestPeer>();
        return peer->connectTo(hl7Port) ? std::move(peer) : nullptr;
    }

    struct Reconnected {
        QByteArray dropped;
        std::unique_ptr<Hl7TestPeer> next;
    };
    // Serves the host with `first` and then `second` (a completion) queued for the receiver: the
    // receiver reads `first` on a connection it drops without an answer, then has its next one.
    std::optional<Reconnected> droppedAndReconnected(const Hl7HostSettings& host, QTcpServer& receiver,
                                                     const QByteArray& first, const QByteArray& second)
    {
        queueStatus(first, hl7::OrderStatus::IP);
        queueStatus(second, hl7::OrderStatus::CM);
        if (!startWorker(host))
            return std::nullopt;
        std::optional<QByteArray> dropped;
        if (const std::unique_ptr<Hl7TestPeer> dropping = nextConnection(host, receiver))
            dropped = dropping->next();
        EXPECT_EQ(fieldOf(dropped.value_or(QByteArray()), "MSH", 10), first);
        std::unique_ptr<Hl7TestPeer> next = dropped ? nextConnection(host, receiver) : nullptr;
        if (!next)
            return std::nullopt;
        return Reconnected{*dropped, std::move(next)};
    }
};

}  // namespace

// A receiver that reads a status message and drops the connection without acknowledging it gets
// it again, unchanged, on its next connection, whichever side opens the connections. The next
// status message waits for the acknowledgement; the acknowledged one leaves the queue.
TEST_P(Hl7StatusDeliveryTest, AnUnacknowledgedStatusMessageComesAgainOnTheNextConnection)
{
    QTcpServer his;
    ASSERT_TRUE(his.listen(QHostAddress::LocalHost));
    for (const HostSide& c : bothSides(his)) {
        SCOPED_TRACE(c.name);
        const QByteArray completed = QByteArray("cm-") + c.name;
        const std::optional<Reconnected> receiver
            = droppedAndReconnected(c.host, his, QByteArray("ip-") + c.name, completed);
        ASSERT_TRUE(receiver.has_value());
        Hl7TestPeer* next = receiver->next.get();
        const std::optional<QByteArray> again = next->next();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, receiver->dropped) << "written again as it was, its control id kept";
        EXPECT_FALSE(next->next(1000).has_value()) << "the next status message waits for the acknowledgement";
        EXPECT_EQ(queued(), 2);

        next->send(acknowledgementOf(*again, false));
        const std::optional<QByteArray> last = next->next();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(fieldOf(*last, "MSH", 10), completed);
        EXPECT_EQ(fieldOf(*last, "ORC", 5), "CM");
        EXPECT_EQ(queued(), 1) << "the acknowledged message left the queue";
        next->send(acknowledgementOf(*last, true));
        EXPECT_TRUE(waitUntil([&] { return queued() == 0; }));
        stopWorker();
    }
}

// A status message that is never acknowledged is written again after each time-out and given up
// after the last attempt, with a line naming its control id; then the next one goes.
TEST_P(Hl7StatusDeliveryTest, AStatusMessageNeverAcknowledgedIsGivenUpAfterItsAttempts)
{
    const LogCapture log(QStringLiteral("WARN"));
    workerOptions.ackTimeoutMs = 300;
    workerOptions.statusAttempts = 3;
    queueStatus("unheard");
    queueStatus("heard", hl7::OrderStatus::CM);
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::optional<QByteArray> sent = peer.next();
        ASSERT_TRUE(sent.has_value()) << "attempt " << attempt;
        EXPECT_EQ(fieldOf(*sent, "MSH", 10), "unheard") << "attempt " << attempt;
    }
    const std::optional<QByteArray> next = peer.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(fieldOf(*next, "MSH", 10), "heard") << "no fourth attempt";
    EXPECT_TRUE(log.waitFor(QStringLiteral("Status message unheard dropped: no acknowledgement after 3 attempts")));
    EXPECT_EQ(queued(), 1);
    peer.send(acknowledgementOf(*next, false));
    EXPECT_TRUE(waitUntil([&] { return queued() == 0; }));
}

// Accepted (AA, CA) or refused for good (AE: found in error, CR: header not acceptable), a status
// message leaves the queue; refused for now (AR, CE), it is written again. An acknowledgement of
// another message settles nothing, and an order response naming the message settles it as an ACK
// does.
TEST_P(Hl7StatusDeliveryTest, TheAcknowledgementCodeDecidesWhetherAStatusMessageGoesAgain)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const struct {
        const char* code;
        bool again;
    } cases[] = {{"AA", false}, {"CA", false}, {"AE", false}, {"CR", false}, {"AR", true}, {"CE", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const QByteArray controlId = QByteArray("st-") + c.code;
        queueStatus(controlId);
        const std::optional<QByteArray> sent = peer.next();
        ASSERT_TRUE(sent.has_value());
        ASSERT_EQ(fieldOf(*sent, "MSH", 10), controlId);
        peer.send(acknowledgementOf(*sent, false, c.code));
        if (c.again) {
            const std::optional<QByteArray> again = peer.next();
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(fieldOf(*again, "MSH", 10), controlId);
            peer.send(acknowledgementOf(*again, false));
        }
        EXPECT_TRUE(waitUntil([&] { return queued() == 0; }));
    }

    queueStatus("st-org");
    const std::optional<QByteArray> sent = peer.next();
    ASSERT_TRUE(sent.has_value());
    peer.send(acknowledgementOf(withField(*sent, "MSH", 10, "another"), false));
    EXPECT_FALSE(peer.next(1000).has_value());
    EXPECT_EQ(queued(), 1) << "another message's acknowledgement leaves it waiting";
    peer.send("MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081600||ORG^O20^ORG_O20|org-1|P|2.5.1\r"
              "MSA|AA|st-org\rPID|1||P-77^^^CLINIC^MR||MULLER^ANNA\rORC|OK|ORD-9^HIS\rOBR|1|ORD-9^HIS||XRCHEST");
    EXPECT_TRUE(waitUntil([&] { return queued() == 0; })) << "the order response acknowledges it";
    const std::optional<QByteArray> more = peer.next(500);
    EXPECT_FALSE(more.has_value()) << more.value_or("").toStdString();
}

namespace {

// How a receiver answers a status message: with an ACK, or with the order response of the
// message's kind, with only its header and MSA or with its RESPONSE group as well.
QByteArray answerTo(const QByteArray& message, const QByteArray& type, const QByteArray& sender,
                    const QByteArray& group)
{
    return "MSH|^~\\&|" + sender + "|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081600||" + type + "|re-"
        + fieldOf(message, "MSH", 10) + "|P|2.5.1\rMSA|AA|" + fieldOf(message, "MSH", 10) + group;
}

const QByteArray patientAndOrder = "\rPID|1||P-77^^^CLINIC^MR||MULLER^ANNA\rORC|OK|ORD-9^HIS|55";
const QByteArray orderObr = "\rOBR|1|ORD-9^HIS|56|XRCHEST";

}  // namespace

// Every standard acknowledgement settles the status message its MSA-2 names, whoever its MSH-3
// says sent it: an ACK, or the order response (ORG, ORI, ORR) with or without its RESPONSE group.
// Each message goes once, in the order queued, and none of the answers is answered.
TEST_P(Hl7StatusDeliveryTest, EveryStandardAcknowledgementSettlesAStatusMessageOnce)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const struct {
        const char* name;
        QByteArray type;
        QByteArray sender;
        QByteArray group;
    } cases[] = {
        {"ACK of another application", "ACK^O19^ACK", "LAB", ""},
        {"ORG alone", "ORG^O20^ORG_O20", "RIS", ""},
        {"ORG with its response", "ORG^O20^ORG_O20", "RIS", patientAndOrder + orderObr},
        {"ORG of another application", "ORG^O20^ORG_O20", "LAB", patientAndOrder + orderObr},
        {"ORI alone", "ORI^O24^ORI_O24", "RIS", ""},
        {"ORI with its response", "ORI^O24^ORI_O24", "RIS",
         patientAndOrder + orderObr + "\rIPC|ACC-9|REQ-1|1.2.826.0.1.3680043.99.77|SPS-1|CT"},
        {"ORI with an order but no patient", "ORI^O24^ORI_O24", "RIS",
         "\rORC|OK|ORD-9^HIS|55" + orderObr + "\rIPC|ACC-9|REQ-1|1.2.826.0.1.3680043.99.77|SPS-1|CT"},
        {"ORR alone", "ORR^O02^ORR_O02", "RIS", ""},
        {"ORR with its response", "ORR^O02^ORR_O02", "RIS", patientAndOrder + orderObr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray first = QByteArray("first ") + c.name;
        const QByteArray second = QByteArray("second ") + c.name;
        queueStatus(first);
        queueStatus(second, hl7::OrderStatus::CM);
        for (const QByteArray& expected : {first, second}) {
            const std::optional<QByteArray> sent = peer.next();
            ASSERT_TRUE(sent.has_value());
            ASSERT_EQ(fieldOf(*sent, "MSH", 10), expected) << "each once, in the order queued";
            peer.send(answerTo(*sent, c.type, c.sender, c.group));
        }
        EXPECT_TRUE(waitUntil([&] { return queued() == 0; }));
    }
    // An answer to an answer would have come before the next case's first status message.
    const std::optional<QByteArray> more = peer.next(500);
    EXPECT_FALSE(more.has_value()) << "the answer is not answered: " << more.value_or("").toStdString();
}

// A receiver that read a status message and dropped the connection may acknowledge it first thing
// on its next one: that settles it, so the next status message follows and the acknowledged one is
// not written again, whichever side opens the connections.
TEST_P(Hl7StatusDeliveryTest, ALateAcknowledgementOnTheNextConnectionSettlesTheMessage)
{
    // Well beyond the receiver's pause, however busy the machine.
    workerOptions.lateAnswerMs = 5000;
    QTcpServer his;
    ASSERT_TRUE(his.listen(QHostAddress::LocalHost));
    for (const HostSide& c : bothSides(his)) {
        SCOPED_TRACE(c.name);
        const QByteArray after = QByteArray("after-") + c.name;
        const std::optional<Reconnected> receiver
            = droppedAndReconnected(c.host, his, QByteArray("late-") + c.name, after);
        ASSERT_TRUE(receiver.has_value());
        Hl7TestPeer* next = receiver->next.get();
        // Send passes come while the receiver gets its answer ready.
        QThread::msleep(2 * workerOptions.sendIntervalMs);
        next->send(acknowledgementOf(receiver->dropped, true));
        const std::optional<QByteArray> following = next->next();
        ASSERT_TRUE(following.has_value());
        EXPECT_EQ(fieldOf(*following, "MSH", 10), after) << "the acknowledged message is not written again";
        next->send(acknowledgementOf(*following, true));
        EXPECT_TRUE(waitUntil([&] { return queued() == 0; }));
        const std::optional<QByteArray> more = next->next(500);
        EXPECT_FALSE(more.has_value()) << more.value_or("").toStdString();
        stopWorker();
    }
}

namespace {

// The ways a receiver connects: one connection it keeps; brief connections, shorter than the wait
// for a late answer, that it opens again and again; connections every second that read for a
// moment and end; a connection for each order it sends, closed once it has its answer; a
// connection dropped after the first message and a new one, answering it first thing; one kept
// quiet past the wait for a late answer until the messages are queued, reset after the first, and
// a new one answering that first thing; brief
// connections with a port scan between them, answering the message read on one first thing on the
// next; none for a while, then brief ones; TCP checks every 2 s while it is away, then one it
// keeps; 300 probes at 20 a second with a visit between them that reads one message, answers it
// and leaves, then one it keeps; through a relay, 150 probes at 20 a second, a visit, 150 more,
// then one it keeps with probes beside it; through a relay, monitoring checks every 10 s and the
// receiver coming once a minute to read one message and answer it, played twenty times as fast;
// connections of a second every 2 s beside a peer that connects every 0.5 s, reads 30 ms and ends
// its connection. Checks and probes connect and close at once. Where the host connects to the
// receiver, the receiver takes the host's next connection for a new one of its own.
enum class Connects {
    Staying,
    Briefly,
    EverySecond,
    ToOrder,
    AgainAfterADrop,
    AfterAReset,
    AmidScans,
    AfterAPause,
    AfterChecks,
    AmidProbes,
    ProbedThroughARelay,
    CheckedThroughARelay,
    BesideABriefPeer
};
enum class Answers { None, Ack, OrderResponse };
// How the receiver ends its connections: in order, or with a reset whatever it read.
enum class Ends { InOrder, Reset };

struct Way {
    Connects connects;
    // How long a brief connection lasts; for connections every second, how long they read after
    // the first message came.
    int holdMs = 0;
    // How the receiver ends its connections, or the peer beside it ends its own.
    Ends ends = Ends::InOrder;
};

// Another peer on a thread of its own, playing until it is destroyed.
class Beside {
public:
    explicit Beside(std::function<void(const std::atomic<bool>& stopping)> play)
        : m_thread([this, play = std::move(play)] { play(m_stopping); })
    {
    }
    ~Beside()
    {
        m_stopping = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Where a host's thread waited in a stretch it was held up, as far as it was seen.
std::string waited(const ThreadStalls::Stretch& held)
{
    return held.wait.text.isEmpty() ? std::string() : ", " + held.wait.text.toStdString();
}

// What a wait for a host is timed by: the host's thread, the bystander's beside it, and whether
// the play was called off.
struct HostClock {
    const ThreadStalls& host;
    const ThreadStalls& bystander;
    const std::atomic<bool>& calledOff;
};

// A deadline of the play: on the wall clock for what the receiver does, or on the host's own time
// for a wait for the host, which counts only the time the host's thread was not held up. A host
// held up by a busy machine or a starved database server has its whole wait all the same, within
// four times the wait and what the bystander was held up meanwhile on the wall clock: a host that
// never comes back while the bystander runs ends the play, and one held up as long as a starved
// database server holds up the bystander too has its wait. A wait for the host is waited in slices
// of a second, so that it ends within one once the play is called off.
class PlayDeadline {
public:
    explicit PlayDeadline(qint64 waitMs) : m_clock(nullptr), m_waitMs(waitMs), m_fromMs(playClockMs()) { }
    PlayDeadline(qint64 waitMs, const HostClock& clock) : m_clock(&clock), m_waitMs(waitMs), m_fromMs(playClockMs()) { }

    bool hasExpired() const { return remainingMs() == 0; }
    int remainingMs() const
    {
        const qint64 now = playClockMs();
        const qint64 waited = now - m_fromMs;
        if (!m_clock)
            return int(std::max<qint64>(0, m_waitMs - waited));
        if (m_clock->calledOff)
            return 0;
        const qint64 hostLeft = m_waitMs - waited + m_clock->host.heldMs(m_fromMs, now);
        const qint64 wallLeft = wallFactor * (m_waitMs + m_clock->bystander.heldMs(m_fromMs, now)) - waited;
        return int(std::clamp<qint64>(std::min({hostLeft, wallLeft, sliceMs}), 0, m_waitMs));
    }

private:
    static constexpr qint64 wallFactor = 4;
    static constexpr qint64 sliceMs = 1000;
    const HostClock* const m_clock;
    const qint64 m_waitMs;
    const qint64 m_fromMs;
};

// A receiver that connects to the host in one of those ways and answers the status messages it
// reads in one way, until the second of two queued ones came or the play is called off.
class StatusReceiver {
public:
    StatusReceiver(const HostClock& clock, quint16 port, bool hostConnects, QByteArray client, Answers answers,
                   QByteArray first, QByteArray second)
        : m_clock(clock),
          m_port(port),
          m_hostConnects(hostConnects),
          m_client(std::move(client)),
          m_answers(answers),
          m_first(std::move(first)),
          m_second(std::move(second))
    {
    }

    // The control ids of the status messages read, in the order they came.
    QList<QByteArray> seen;
    // Those read on a connection the receiver spoke on, kept open well past the read or ended in
    // order: the attempts the host is to count.
    QList<QByteArray> kept;
    // The receiver's connection the first status message came on, counted from 1; 0 before it came.
    int firstCameOn = 0;
    // Queues the two status messages, for a receiver that connects before they are queued.
    std::function<void()> queueLater;
    // Milliseconds from the start of the play to the second status message; -1 before it came.
    qint64 secondCameMs = -1;
    // When, on the clock of the play, the receiver had its first connection and let it go; -1 before.
    qint64 firstOpenedAt = -1;
    qint64 firstEndedAt = -1;

    bool secondCame() const { return seen.contains(m_second); }
    // The host accepts no connection of the receiver's: it opens them.
    bool hostConnects() const { return m_hostConnects; }
    // The waits for the host that ran out while the receiver played, and the connections it could
    // not open: told after the play, as a machine too busy to time the rows may explain them.
    QStringList mishaps() const
    {
        const std::lock_guard<std::mutex> lock(m_mishapsMutex);
        return m_mishaps;
    }

    void play(const Way& way)
    {
        m_played.start();
        m_playedFrom = playClockMs();
        m_ends = way.ends;
        // The host's connections are taken on this thread.
        QTcpServer listener;
        if (m_hostConnects) {
            ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, m_port));
            m_listener = &listener;
        }
        switch (way.connects) {
        case Connects::Staying:
            stay();
            return;
        case Connects::Briefly:
            comeBriefly(way.holdMs, 100);
            return;
        case Connects::EverySecond:
            // Its first connection, shorter than the send interval, comes after the host's first
            // send pass has read the queue.
            QThread::msleep(500);
            readEverySecond(way.holdMs);
            return;
        case Connects::ToOrder:
            order();
            return;
        case Connects::AgainAfterADrop:
            dropAndComeBack();
            return;
        case Connects::AfterAReset:
            resetAndAnswerOnTheNext(way.holdMs);
            return;
        case Connects::AmidScans:
            answerOnTheNext(way.holdMs);
            return;
        case Connects::AfterAPause:
            // Several send passes find no connection.
            QThread::msleep(600);
            comeBriefly(way.holdMs, 100);
            return;
        case Connects::AfterChecks:
            probe(12, 2000);
            stay();
            return;
        case Connects::AmidProbes:
            probe(150, 50);
            visit();
            probe(150, 50);
            stay();
            return;
        case Connects::ProbedThroughARelay: {
            probe(150, 50);
            visit();
            probe(150, 50);
            const Beside probes([this](const std::atomic<bool>& stopping) { probeUntil(stopping, 50); });
            stay();
            return;
        }
        case Connects::CheckedThroughARelay: {
            const Beside checks([this](const std::atomic<bool>& stopping) { probeUntil(stopping, 500); });
            visitEvery(3000);
            return;
        }
        case Connects::BesideABriefPeer: {
            // The peer comes first, once the host's first send pass has read the queue.
            QThread::msleep(500);
            const Beside peer(
                [this, ends = way.ends](const std::atomic<bool>& stopping) { readBrieflyUntil(stopping, ends); });
            m_ends = Ends::InOrder;
            QThread::msleep(1000);
            comeBriefly(1000, 1000);
            return;
        }
        }
    }

private:
    static constexpr int deadlineMs = 30000;

    // How long the receiver waits for the host to write, connect or accept, on the host's time.
    static constexpr int hostWaitMs = 10000;

    // The second message has not come, and the receiver has time and has not given up on the host.
    bool playing(const PlayDeadline& deadline) const { return !secondCame() && !gaveUp() && !deadline.hasExpired(); }

    PlayDeadline onHostTime(qint64 waitMs) const { return PlayDeadline(waitMs, m_clock); }

    // The next message the host writes on the connection, waited for on the host's time; none when
    // the connection ends first.
    std::optional<QByteArray> nextFromHost(Hl7TestPeer& peer, int waitMs = hostWaitMs) const
    {
        const PlayDeadline deadline = onHostTime(waitMs);
        do {
            if (std::optional<QByteArray> message = peer.next(deadline.remainingMs()))
                return message;
        } while (peer.isOpen() && !deadline.hasExpired());
        return std::nullopt;
    }

    // A probe or a brief peer waits while the host's thread is held up: the host closes the
    // connections only once its thread runs, and those piling up meanwhile would fill the host's
    // cap, which closes the receiver's idle connection for a newcomer (a case of its own), or the
    // listener's backlog.
    void waitForTheHost() const
    {
        const PlayDeadline deadline(hostWaitMs);
        while (m_clock.host.heldNow() && !gaveUp() && !deadline.hasExpired())
            QThread::msleep(10);
    }

    // A receiver whose wait for the host ran out plays no more: on a machine busy enough for that,
    // each of its waits would run out in turn, for minutes. Nor does one whose play was called off.
    bool gaveUp() const { return m_clock.calledOff || !mishaps().isEmpty(); }

    // A connection that did not come is a peer connected to nothing, which reads nothing.
    std::unique_ptr<Hl7TestPeer> connect()
    {
        noteFirstEnded();
        ++m_connections;
        if (gaveUp())
            return std::make_unique<Hl7TestPeer>();
        std::unique_ptr<Hl7TestPeer> peer = m_listener ? takeHostConnection() : connectToHost();
        if (m_connections == 1)
            firstOpenedAt = playClockMs();
        return peer;
    }

    std::unique_ptr<Hl7TestPeer> takeHostConnection()
    {
        const PlayDeadline deadline = onHostTime(hostWaitMs);
        do {
            if (m_listener->waitForNewConnection(deadline.remainingMs()))
                return std::make_unique<Hl7TestPeer>(m_listener->nextPendingConnection());
        } while (!deadline.hasExpired());
        mishap("the host's connection did not come");
        return std::make_unique<Hl7TestPeer>();
    }

    std::unique_ptr<Hl7TestPeer> connectToHost() const
    {
        auto peer = std::make_unique<Hl7TestPeer>();
        if (!peer->connectTo(m_port))
            mishap("cannot connect to the host");
        return peer;
    }

    void noteFirstEnded()
    {
        if (m_connections == 1 && firstEndedAt < 0)
            firstEndedAt = playClockMs();
    }

    // Told with how long the host's thread was held up since the play began, which may explain it.
    void mishap(const QString& what) const
    {
        const qint64 now = playClockMs();
        const ThreadStalls::Stretch longest = m_clock.host.longest(m_playedFrom, now);
        const QString told
            = QStringLiteral("%1 %2 ms into the play (its host's thread held up %3 ms, %4 ms at most at a stretch%5)")
                  .arg(what)
                  .arg(now - m_playedFrom)
                  .arg(m_clock.host.heldMs(m_playedFrom, now))
                  .arg(longest.ms())
                  .arg(QString::fromStdString(waited(longest)));
        const std::lock_guard<std::mutex> lock(m_mishapsMutex);
        m_mishaps << told;
    }

    // A connection ended in order tells the host the receiver had every byte: what already came on
    // it is read, however late the receiver's thread comes to it on a busy machine.
    void end(std::unique_ptr<Hl7TestPeer> peer)
    {
        noteFirstEnded();
        if (m_ends == Ends::Reset) {
            peer->reset();
            return;
        }
        for (const QByteArray& message : peer->arrived())
            take(*peer, message);
    }

    // Connects and closes at once, reading nothing, as a TCP check or a port scan does.
    void probe(int count, int intervalMs) const
    {
        for (int n = 0; n < count && !gaveUp(); ++n) {
            waitForTheHost();
            if (!Hl7TestPeer().connectTo(m_port))
                mishap("a probe cannot connect");
            QThread::msleep(intervalMs);
        }
    }

    void probeUntil(const std::atomic<bool>& stopping, int intervalMs) const
    {
        while (!stopping)
            probe(1, intervalMs);
    }

    // Connects every 0.5 s, reads what comes for 30 ms and ends the connection, never answering.
    void readBrieflyUntil(const std::atomic<bool>& stopping, Ends ends) const
    {
        while (!stopping) {
            waitForTheHost();
            {
                Hl7TestPeer peer;
                if (!peer.connectTo(m_port))
                    mishap("the brief peer cannot connect");
                const QDeadlineTimer held(30);
                while (!held.hasExpired())
                    peer.next(int(held.remainingTime()));
                if (ends == Ends::Reset)
                    peer.reset();
            }
            QThread::msleep(470);
        }
    }

    void stay()
    {
        std::unique_ptr<Hl7TestPeer> peer = connect();
        readFor(*peer, onHostTime(deadlineMs));
        end(std::move(peer));
    }

    // Where the host connects, it is the host that comes again after the pause.
    void pause(int pauseMs) const
    {
        if (!m_listener)
            QThread::msleep(pauseMs);
    }

    // Connects every second, or takes the host's next connection; reads for holdMs once the first
    // message came, or leaves after half a second without one.
    void readEverySecond(int holdMs)
    {
        const PlayDeadline deadline = onHostTime(deadlineMs);
        while (playing(deadline)) {
            const QDeadlineTimer second(1000);
            std::unique_ptr<Hl7TestPeer> peer = connect();
            if (const std::optional<QByteArray> first = peer->next(500)) {
                take(*peer, *first);
                readFor(*peer, PlayDeadline(holdMs));
            }
            end(std::move(peer));
            pause(int(second.remainingTime()));
        }
    }

    void comeBriefly(int holdMs, int pauseMs)
    {
        const PlayDeadline deadline = onHostTime(deadlineMs);
        while (playing(deadline)) {
            std::unique_ptr<Hl7TestPeer> peer = connect();
            readFor(*peer, PlayDeadline(holdMs));
            end(std::move(peer));
            pause(pauseMs);
        }
    }

    // Sends an order on each connection and closes it a moment after the order's answer and a
    // status message came, or a moment after the answer, well within the wait for a late answer.
    void order()
    {
        const PlayDeadline deadline = onHostTime(deadlineMs);
        while (playing(deadline)) {
            std::unique_ptr<Hl7TestPeer> peer = connect();
            peer->send(orderFromClient());
            bool answered = false;
            bool status = false;
            while (!answered || !status) {
                const std::optional<QByteArray> message = answered ? peer->next(500) : nextFromHost(*peer);
                if (!message)
                    break;
                status = take(*peer, *message) || status;
                answered = answered || fieldOf(*message, "MSH", 9).startsWith("ORG");
            }
            // A copy written again as the answer came is read too, as a receiver that does not
            // drop the connection mid-read would.
            readFor(*peer, PlayDeadline(200));
            end(std::move(peer));
        }
    }

    // A new order of the client's own, its placer number apart from every other order's.
    QByteArray orderFromClient() const
    {
        const QByteArray number = QByteArray::number(m_connections);
        const QByteArray placer = "ORD-" + m_client + "-" + number + "^" + m_client;
        const QByteArray order = withField(Hl7HostFixture::newOmgOrder("order-" + number), "MSH", 3, m_client);
        return withField(withField(order, "ORC", 2, placer), "OBR", 2, placer);
    }

    // Reads the first status message on a connection it drops unanswered; on the next one it
    // answers that message first thing, a moment after connecting, unless it never answers.
    void dropAndComeBack()
    {
        std::optional<QByteArray> dropped;
        if (std::unique_ptr<Hl7TestPeer> dropping = connect()) {
            dropped = nextFromHost(*dropping);
            end(std::move(dropping));
        }
        if (!dropped) {
            mishap("the first message did not come");
            return;
        }
        note(*dropped);
        const std::unique_ptr<Hl7TestPeer> next = connect();
        QThread::msleep(200);
        if (m_answers != Answers::None)
            next->send(answerFor(*dropped));
        readFor(*next, onHostTime(deadlineMs));
    }

    // Keeps its first connection quiet past the wait for a late answer until the status messages
    // are queued, reads the first and resets the connection without answering; the next one
    // answers it first thing.
    void resetAndAnswerOnTheNext(int holdMs)
    {
        std::unique_ptr<Hl7TestPeer> peer = connect();
        QThread::msleep(holdMs);
        queueLater();
        const std::optional<QByteArray> first = nextFromHost(*peer);
        if (!first) {
            mishap("the first message did not come");
            return;
        }
        note(*first);
        peer->reset();
        peer = connect();
        QThread::msleep(200);
        peer->send(answerFor(*first));
        readFor(*peer, onHostTime(deadlineMs));
    }

    // Brief connections that read and leave unanswered what comes; each new one answers, a moment
    // after connecting, what the one before read, and a port scan touches the port between them.
    void answerOnTheNext(int holdMs)
    {
        const PlayDeadline deadline = onHostTime(deadlineMs);
        std::optional<QByteArray> unanswered;
        while ((!secondCame() || unanswered) && !gaveUp() && !deadline.hasExpired()) {
            std::unique_ptr<Hl7TestPeer> peer = connect();
            if (unanswered) {
                QThread::msleep(200);
                peer->send(answerFor(*unanswered));
                unanswered.reset();
            }
            const QDeadlineTimer held(holdMs);
            while (!secondCame() && !held.hasExpired()) {
                const std::optional<QByteArray> message = peer->next(int(held.remainingTime()));
                if (!message)
                    break;
                if (note(*message))
                    unanswered = *message;
            }
            for (const QByteArray& message : peer->arrived()) {
                if (note(message))
                    unanswered = message;
            }
            end(std::move(peer));
            probe(1, 100);
        }
    }

    // Visits every so often until the second message came.
    void visitEvery(int intervalMs)
    {
        const PlayDeadline deadline = onHostTime(deadlineMs);
        while (playing(deadline)) {
            QThread::msleep(intervalMs);
            visit();
        }
    }

    // Reads one status message on a new connection, answers it and leaves at once.
    void visit()
    {
        std::unique_ptr<Hl7TestPeer> peer = connect();
        const std::optional<QByteArray> message = nextFromHost(*peer, deadlineMs);
        if (!message) {
            mishap("no message came on a visit");
            return;
        }
        take(*peer, *message);
        end(std::move(peer));
    }

    void readFor(Hl7TestPeer& peer, const PlayDeadline& deadline)
    {
        while (playing(deadline)) {
            if (const std::optional<QByteArray> message = peer.next(deadline.remainingMs()))
                take(peer, *message);
            else if (!peer.isOpen())
                return;
        }
    }

    // Notes and answers a status message; false for another message.
    bool take(Hl7TestPeer& peer, const QByteArray& message)
    {
        if (!note(message))
            return false;
        if (m_answers != Answers::None)
            peer.send(answerFor(message));
        return true;
    }

    // Every status message read is read on a connection kept well past the read, answered or
    // ended in order, unless the receiver resets its connections.
    bool note(const QByteArray& message)
    {
        const QByteArray controlId = fieldOf(message, "MSH", 10);
        if (controlId != m_first && controlId != m_second)
            return false;
        seen << controlId;
        if (controlId == m_second)
            secondCameMs = m_played.elapsed();
        if (m_ends == Ends::InOrder)
            kept << controlId;
        if (firstCameOn == 0)
            firstCameOn = m_connections;
        return true;
    }

    QByteArray answerFor(const QByteArray& message) const
    {
        return m_answers == Answers::Ack ? Hl7HostFixture::acknowledgementOf(message, false)
                                         : answerTo(message, "ORI^O24^ORI_O24", "RIS", "");
    }

    const HostClock m_clock;
    const quint16 m_port;
    const bool m_hostConnects;
    const QByteArray m_client;
    const Answers m_answers;
    const QByteArray m_first;
    const QByteArray m_second;
    Ends m_ends = Ends::InOrder;
    QTcpServer* m_listener = nullptr;
    int m_connections = 0;
    QElapsedTimer m_played;
    qint64 m_playedFrom = 0;
    mutable std::mutex m_mishapsMutex;
    mutable QStringList m_mishaps;
};

// The acknowledgement time-out of the rows whose receiver never answers.
constexpr int noAnswerTimeoutMs = 300;

// The connections the fixture's database pool may open.
constexpr int poolSize = 20;

// One row of the table: a host of its own, with its own client, port and thread, so that the rows
// play at once.
struct ReceiverRow {
    std::string name;
    Way way;
    Answers answers;
    // Writes the receiver could not be shown to have read before the host gives the message up.
    int unreadWrites;
    QByteArray client;
    QByteArray first;
    QByteArray second;
    // Milliseconds from the start of the play within which the second message is to come; 0: any time.
    int withinMs = 0;
    QThread thread;
    Hl7HostWorker* worker = nullptr;
    // Between the receiver and the host, where the receiver connects through a relay.
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<StatusReceiver> receiver;
    ThreadStalls* hostStalls = nullptr;

    // Ends the host without the work queued for it: a host that fell behind on a busy machine (with
    // orders to store, say) would take minutes over it. The host is deleted on its thread, which
    // quits meanwhile.
    void endHost()
    {
        if (worker) {
            QCoreApplication::removePostedEvents(worker);
            worker->deleteLater();
            worker = nullptr;
        }
        if (hostStalls) {
            hostStalls->deleteLater();
            hostStalls = nullptr;
        }
        thread.quit();
    }

    ~ReceiverRow()
    {
        endHost();
        thread.wait();
    }
};

// The moment a host waits on a connection it accepted before it writes there, as the rows are laid
// out around it: a receiver that stays 250 ms reads well past it. Not the host's own constant: a
// host that waited longer is to fail the rows, not to make them look untimed.
constexpr qint64 settlingMs = 100;

// How late a thread may wake and the rows still play as meant: half the host's settling moment.
constexpr qint64 promptWakeMs = settlingMs / 2;

// How long a host's thread may be held up at a stretch and its row still play as meant. Only the
// receiver's first connection is timed closer, and is weighed on its own: the receivers beside a
// brief peer have seconds to spare, and every wait for the host is ten seconds of its own time.
constexpr qint64 longestHoldMs = 1000;

// A stretch of half a second or more a host's thread was held up is its own doing when the
// bystander was held up less than a tenth of the time from a second before it to a second after.
// A starved database server holds up the bystander too, now and then, though a host that runs
// several statements at a go (an order's transaction, a removal after a read) waits on it longer
// than the bystander, which runs one.
constexpr qint64 ownHoldMs = 500;
constexpr qint64 aroundOwnHoldMs = 1000;
constexpr qint64 bystanderShare = 10;

// A thread seen waiting this long at a stretch for the database server to read a statement it
// sent: the server is starved of the cores, which no row is about. Half a receiver's wait for the
// host, so that the play is called off before a receiver gives up on it.
constexpr qint64 starvedDatabaseMs = 5000;

// A host held up on its own twice or more, a second or more in all, is at fault however busy the
// machine was: a starved machine may hold one host up once while the bystander happens to run,
// and a host that blocks its thread a second, or half of one, before each write does so on
// every write.
constexpr int ownHoldsOfAFault = 2;
constexpr qint64 ownHeldFaultMs = 1000;

// What the bystander was held up around a stretch a host's thread was held up.
qint64 bystanderAround(const ThreadStalls& bystander, const ThreadStalls::Stretch& held)
{
    return bystander.heldMs(held.from - aroundOwnHoldMs, held.to + aroundOwnHoldMs);
}

// Whether the host's thread was seen waiting in the stretch for the database server to read what
// it sent: the server had not run since, however long the thread waited, and the bystander's
// connection may have been served meanwhile.
bool waitedOnTheDatabase(const ThreadStalls::Stretch& held, int databasePort)
{
    return held.wait.peerPort == databasePort && held.wait.unreadAtPeer > 0;
}

// Whether the stretch a host's thread was held up, the bystander held up so long around it, was
// the host's own doing.
bool isOwnHold(const ThreadStalls::Stretch& held, qint64 bystanderMs, int databasePort)
{
    return held.ms() >= ownHoldMs && bystanderShare * bystanderMs < held.ms() + 2 * aroundOwnHoldMs
        && !waitedOnTheDatabase(held, databasePort);
}

// The rows as they played: when the play began and ended on the play clock, how late, at the
// worst, a thread woke from a short sleep meanwhile, and whether the play was called off, as it
// may be before it began, while the rows were set up; the bystander was there all along.
struct PlayedTable {
    std::unique_ptr<Bystander> bystander;
    std::vector<std::unique_ptr<ReceiverRow>> rows;
    // The database server's port, to tell a host waiting on it.
    int databasePort = 0;
    qint64 startedAt = 0;
    qint64 endedAt = 0;
    std::atomic<qint64> lateWakeMs{0};
    // Why it was called off, told before it was.
    std::string calledOffBecause;
    std::atomic<bool> calledOff{false};
    // Whether it was called off as the database server was starved.
    bool databaseStarved = false;
    // A host held up on its own, as the referee found it or as the whole play shows.
    std::optional<std::string> fault;

    // The hosts end all at once rather than one after another.
    ~PlayedTable()
    {
        for (const std::unique_ptr<ReceiverRow>& row : rows)
            row->endHost();
    }
};

std::string heldUp(qint64 heldMs)
{
    return "its host's thread was held up " + std::to_string(heldMs) + " ms";
}

// Why a thread of the play was too late to time it, if one was.
std::optional<std::string> wokeLate(const PlayedTable& table)
{
    if (table.lateWakeMs < promptWakeMs)
        return std::nullopt;
    return "a thread woke " + std::to_string(table.lateWakeMs.load()) + " ms late from a 5 ms sleep";
}

// Why the rows can no longer be timed, as far as the threads tell from the time on while they are
// set up or play, if they cannot: a thread woke late, or the machine held up the bystander or a
// host's thread a second at a stretch. A host held up on its own plays on, for the stretches that
// show its fault.
std::optional<std::string> untimedSince(const PlayedTable& table, qint64 fromMs)
{
    if (std::optional<std::string> late = wokeLate(table))
        return late;
    const ThreadStalls& bystander = table.bystander->stalls();
    const qint64 now = playClockMs();
    if (const qint64 longest = bystander.longestMs(fromMs, now); longest >= longestHoldMs)
        return "the bystander was held up " + std::to_string(longest) + " ms at a stretch";
    for (const std::unique_ptr<ReceiverRow>& row : table.rows) {
        for (const ThreadStalls::Stretch& held : row->hostStalls->stretches(fromMs, now)) {
            if (held.ms() >= longestHoldMs && !isOwnHold(held, bystanderAround(bystander, held), table.databasePort))
                return row->name + ": " + heldUp(held.ms()) + " at a stretch" + waited(held);
        }
    }
    return std::nullopt;
}

// The stretches the row's host's thread was held up on its own in the play up to then, when they
// add up to a fault.
std::optional<std::string> heldOnItsOwn(const ReceiverRow& row, const PlayedTable& table, qint64 toMs)
{
    const ThreadStalls& bystander = table.bystander->stalls();
    int ownHolds = 0;
    qint64 ownMs = 0;
    std::string stretches;
    for (const ThreadStalls::Stretch& held : row.hostStalls->stretches(table.startedAt, toMs)) {
        const qint64 bystanderMs = bystanderAround(bystander, held);
        if (!isOwnHold(held, bystanderMs, table.databasePort))
            continue;
        ++ownHolds;
        ownMs += held.ms();
        stretches += "; " + std::to_string(held.ms()) + " ms " + std::to_string(held.from - table.startedAt)
            + " ms into the play, the bystander held up " + std::to_string(bystanderMs) + " ms around it"
            + waited(held);
    }
    if (ownHolds < ownHoldsOfAFault || ownMs < ownHeldFaultMs)
        return std::nullopt;
    return row.name + ": its host's thread was held up on its own" + stretches;
}

// A host held up on its own in the play up to then, if one was: it is at fault however busy the
// machine was.
std::optional<std::string> hostAtFault(const PlayedTable& table, qint64 toMs)
{
    for (const std::unique_ptr<ReceiverRow>& row : table.rows) {
        if (std::optional<std::string> held = heldOnItsOwn(*row, table, toMs))
            return held;
    }
    return std::nullopt;
}

// Calls the play off, for the reason given, once the rows cannot be timed.
void callOffWhenUntimed(PlayedTable& table, qint64 fromMs, const std::string& when)
{
    if (const std::optional<std::string> why = untimedSince(table, fromMs)) {
        table.calledOffBecause = *why + when;
        table.calledOff = true;
    }
}

// A stretch since `fromMs`, the start of the play, the thread waited on a starved database server,
// told, if there was one.
std::optional<std::string> starvedWait(const ThreadStalls& stalls, qint64 fromMs, int databasePort)
{
    for (const ThreadStalls::Stretch& held : stalls.stretches(fromMs, playClockMs())) {
        if (held.ms() >= starvedDatabaseMs && waitedOnTheDatabase(held, databasePort))
            return "its thread was held up " + std::to_string(held.ms()) + " ms at a stretch up to "
                + std::to_string(held.to - fromMs) + " ms into the play" + waited(held);
    }
    return std::nullopt;
}

// Calls the play off once the thread was seen waiting on a starved database server.
bool callOffWhenStarved(PlayedTable& table, const ThreadStalls& stalls, const std::string& whose, qint64 fromMs)
{
    const std::optional<std::string> starved = starvedWait(stalls, fromMs, table.databasePort);
    if (!starved)
        return false;
    table.calledOffBecause = "the database server was starved of the cores; " + whose + ": " + *starved;
    table.databaseStarved = true;
    table.calledOff = true;
    return true;
}

// Samples where the thread setting up the rows waits, until stopped: once it was seen waiting for
// the database server to read its statements for as long as a starved server holds a host's
// thread, in all, the rows are not worth playing; the last such wait is told then.
void watchTheSetUp(pid_t settingUp, int databasePort, std::optional<ThreadWait>& starved, std::atomic<bool>& starvedNow,
                   const std::atomic<bool>& stopping)
{
    constexpr qint64 sampleMs = 100;
    qint64 waitedMs = 0;
    while (!stopping && waitedMs < starvedDatabaseMs) {
        const ThreadWait wait = ThreadWait::of(settingUp);
        if (wait.peerPort == databasePort && wait.unreadAtPeer > 0) {
            waitedMs += sampleMs;
            starved = wait;
        }
        QThread::msleep(sampleMs);
    }
    starvedNow = waitedMs >= starvedDatabaseMs;
}

// Calls the play off as the setting up found the database server starved, its last wait told.
void callOffAsStarved(PlayedTable& table, const ThreadWait& lastWait)
{
    table.calledOffBecause = "the database server was starved of the cores while the rows were set up: "
        + std::to_string(starvedDatabaseMs) + " ms the setting up waited for it to read statements, the last time "
        + lastWait.text.toStdString();
    table.databaseStarved = true;
    table.calledOff = true;
}

// Watches the play: notes where each host's thread waits while it is held up; calls the play off
// once a host is at fault, which fails it anyway, once the database server is starved, and once
// it cannot be timed, if asked to, so that none costs the rest of a play held up for minutes.
void referee(PlayedTable& table, Untimed untimed, const std::atomic<bool>& stopping)
{
    while (!stopping && !table.calledOff) {
        for (const std::unique_ptr<ReceiverRow>& row : table.rows)
            row->hostStalls->noteWhereHeld();
        // A stretch is weighed once the bystander's second after it has passed.
        if (std::optional<std::string> fault = hostAtFault(table, playClockMs() - aroundOwnHoldMs)) {
            table.fault = std::move(fault);
            table.calledOffBecause = *table.fault;
            table.calledOff = true;
            return;
        }
        for (const std::unique_ptr<ReceiverRow>& row : table.rows) {
            if (callOffWhenStarved(table, *row->hostStalls, row->name, table.startedAt))
                return;
        }
        if (untimed == Untimed::CallOff)
            callOffWhenUntimed(table, table.startedAt, " in the play");
        QThread::msleep(100);
    }
}

// Plays every row at once, watched by the referee.
void playAll(PlayedTable& table, Untimed untimed)
{
    const Beside meter([&table](const std::atomic<bool>& stopping) {
        constexpr int sleepMs = 5;
        while (!stopping) {
            QElapsedTimer slept;
            slept.start();
            QThread::msleep(sleepMs);
            table.lateWakeMs = std::max(table.lateWakeMs.load(), slept.elapsed() - sleepMs);
        }
    });
    table.startedAt = playClockMs();
    {
        const Beside watching(
            [&table, untimed](const std::atomic<bool>& stopping) { referee(table, untimed, stopping); });
        std::vector<std::thread> players;
        for (const std::unique_ptr<ReceiverRow>& row : table.rows)
            players.emplace_back([&played = *row] { played.receiver->play(played.way); });
        for (std::thread& player : players)
            player.join();
    }
    table.endedAt = playClockMs();
    if (!table.fault)
        table.fault = hostAtFault(table, table.endedAt);
}

QString droppedLine(const QByteArray& controlId)
{
    return QStringLiteral("Status message %1 dropped").arg(QString::fromLatin1(controlId));
}

// The line of a message given up after five attempts the receiver read, or after the bound of
// writes it could not be shown to have read, for a receiver that resets its connections.
QString droppedLine(const QByteArray& controlId, Ends ends, int unreadWrites)
{
    const QString why = ends == Ends::InOrder
        ? QStringLiteral("no acknowledgement after 5 attempts")
        : QStringLiteral("no acknowledgement after %1 unread writes").arg(unreadWrites);
    return droppedLine(controlId) + ": " + why;
}

std::string heldInThePlay(const ReceiverRow& row, const PlayedTable& table)
{
    const ThreadStalls::Stretch longest = row.hostStalls->longest(table.startedAt, table.endedAt);
    return heldUp(row.hostStalls->heldMs(table.startedAt, table.endedAt)) + " in the play, "
        + std::to_string(longest.ms()) + " ms at most at a stretch" + waited(longest);
}

// Why the row did not play as meant, if it did not. A host whose thread was held up may act on a
// connection only once the receiver let it go: a first connection that did not get the first
// message left the host too little time when what of it the host was not held up for falls short
// of the settling moment of a connection it accepted, and a little more.
std::optional<std::string> untimed(const ReceiverRow& row, const PlayedTable& table)
{
    const ThreadStalls::Stretch longest = row.hostStalls->longest(table.startedAt, table.endedAt);
    if (longest.ms() >= longestHoldMs)
        return heldUp(longest.ms()) + " at a stretch" + waited(longest);
    const StatusReceiver& receiver = *row.receiver;
    if (receiver.firstCameOn == 1)
        return std::nullopt;
    const qint64 endedAt = receiver.firstEndedAt < 0 ? table.endedAt : receiver.firstEndedAt;
    const qint64 lastedMs = endedAt - receiver.firstOpenedAt;
    const qint64 heldMs = row.hostStalls->heldMs(receiver.firstOpenedAt, endedAt);
    const qint64 neededMs = (receiver.hostConnects() ? 0 : settlingMs) + promptWakeMs;
    if (lastedMs - heldMs >= neededMs)
        return std::nullopt;
    return heldUp(heldMs) + " of the " + std::to_string(lastedMs) + " ms the receiver's first connection lasted";
}

// Why the machine was too busy to time the rows, if it was: a thread that wakes late may keep a
// probe's connection past the host's settling moment or a brief reader's short of it, and a host
// held up acts late on every connection. Which connection gets a message and which writes count
// as read then follow from how soon each side acted, not from what the host does.
std::optional<std::string> tooBusy(const PlayedTable& table)
{
    if (table.calledOff)
        return table.calledOffBecause;
    if (std::optional<std::string> late = wokeLate(table))
        return late;
    for (const std::unique_ptr<ReceiverRow>& row : table.rows) {
        if (const std::optional<std::string> why = untimed(*row, table))
            return row->name + ": " + *why;
    }
    return std::nullopt;
}

void Hl7StatusDeliveryTest::playTable(PlayedTable& table, Untimed untimed)
{
    // Longer than the brief connections, as two seconds are longer than a receiver's second.
    workerOptions.lateAnswerMs = 1500;
    const std::vector<Answers> allAnswers{Answers::None, Answers::Ack, Answers::OrderResponse};
    const std::vector<Answers> unanswered{Answers::None};
    const std::vector<Answers> answered{Answers::Ack, Answers::OrderResponse};
    // Few enough that a receiver resetting every connection ends its rows in time.
    const int fewUnread = 4;
    const Hl7WorkerOptions shipped;
    const struct {
        const char* name;
        Way way;
        bool hostConnects;
        std::vector<Answers> answers;
        int unreadWrites;
        bool relayed = false;
        int withinMs = 0;
        // The wait for a late answer where it is not the table's.
        int lateAnswerMs = 0;
    } patterns[] = {
        {"staying", {Connects::Staying}, false, allAnswers, workerOptions.unreadWrites},
        {"briefly", {Connects::Briefly, 1000}, false, allAnswers, workerOptions.unreadWrites},
        {"briefly 250 ms", {Connects::Briefly, 250}, false, allAnswers, workerOptions.unreadWrites},
        {"every second for 0.3 s", {Connects::EverySecond, 300}, false, unanswered, workerOptions.unreadWrites},
        {"every second for 250 ms", {Connects::EverySecond, 250}, false, unanswered, workerOptions.unreadWrites},
        {"every second for 30 ms", {Connects::EverySecond, 30}, false, unanswered, workerOptions.unreadWrites},
        {"every second for 0.3 s, reset", {Connects::EverySecond, 300, Ends::Reset}, false, unanswered, fewUnread},
        {"every second for 30 ms, reset", {Connects::EverySecond, 30, Ends::Reset}, false, unanswered, fewUnread},
        {"host's connections for 0.3 s", {Connects::Briefly, 300}, true, unanswered, workerOptions.unreadWrites},
        {"host's connections for 250 ms", {Connects::Briefly, 250}, true, unanswered, workerOptions.unreadWrites},
        {"host's connections for 0.3 s, reset", {Connects::Briefly, 300, Ends::Reset}, true, unanswered, fewUnread},
        // Read 30 ms after the first message came, as the host's connection may take a moment to
        // have it on a busy machine.
        {"host's connections for 30 ms", {Connects::EverySecond, 30}, true, unanswered, workerOptions.unreadWrites},
        {"host's connections for 30 ms, reset", {Connects::EverySecond, 30, Ends::Reset}, true, unanswered, fewUnread},
        {"to order", {Connects::ToOrder}, false, allAnswers, workerOptions.unreadWrites},
        {"again after a drop", {Connects::AgainAfterADrop}, false, allAnswers, workerOptions.unreadWrites},
        {"again after a reset", {Connects::AgainAfterADrop, 0, Ends::Reset}, false, answered, fewUnread},
        {"host's again after a reset", {Connects::AgainAfterADrop, 0, Ends::Reset}, true, answered, fewUnread},
        {"reset after a wait", {Connects::AfterAReset, 1700}, false, answered, workerOptions.unreadWrites},
        {"host's reset after a wait", {Connects::AfterAReset, 1700}, true, answered, workerOptions.unreadWrites},
        {"amid scans", {Connects::AmidScans, 1000}, false, answered, workerOptions.unreadWrites},
        {"after a pause", {Connects::AfterAPause, 1000}, false, allAnswers, workerOptions.unreadWrites},
        {"after checks", {Connects::AfterChecks}, false, allAnswers, workerOptions.unreadWrites},
        {"amid probes", {Connects::AmidProbes}, false, allAnswers, workerOptions.unreadWrites},
        {"probed through a relay",
         {Connects::ProbedThroughARelay},
         false,
         allAnswers,
         workerOptions.unreadWrites,
         true},
        // Twenty times as fast, the wait for a late answer too.
        {"checked through a relay",
         {Connects::CheckedThroughARelay},
         false,
         answered,
         workerOptions.unreadWrites,
         true,
         0,
         shipped.lateAnswerMs / 20},
        // The receiver's first connection comes 1.5 s into the play, its next two seconds later;
        // the server's own wait for a late answer and bound of unread writes.
        {"beside a resetting peer",
         {Connects::BesideABriefPeer, 0, Ends::Reset},
         false,
         answered,
         shipped.unreadWrites,
         false,
         6000,
         shipped.lateAnswerMs},
        {"beside a closing peer",
         {Connects::BesideABriefPeer},
         false,
         answered,
         shipped.unreadWrites,
         false,
         6000,
         shipped.lateAnswerMs}};
    table.bystander = std::make_unique<Bystander>(workerOptions.sendIntervalMs);
    table.databasePort = TestServices::shared().port(GetParam());
    const qint64 setUpFrom = playClockMs();
    // Dozens of hosts polling every 200 ms share the pool: on a busy machine a request waits longer
    // than the tests' usual 0.2 s for a connection, as the server's default lets it.
    db->setConnectionWait(30);
    std::optional<ThreadWait> starved;
    std::atomic<bool> starvedNow{false};
    {
        // A starved database server would hold the setting up for every status message queued, for
        // minutes.
        const Beside watching([settingUp = ThreadWait::currentThread(), port = table.databasePort, &starved,
                               &starvedNow](const std::atomic<bool>& stopping) {
            watchTheSetUp(settingUp, port, starved, starvedNow, stopping);
        });
        // The pool's connections are opened before the rows play, as a running server's are: opened
        // one after another for dozens of hosts at once, they would hold the hosts up for seconds.
        {
            std::vector<std::unique_ptr<SqlConnection>> opened;
            for (int n = 0; n < poolSize; ++n)
                opened.push_back(std::make_unique<SqlConnection>());
        }
        const char* answerNames[] = {"none", "ACK", "ORI"};
        for (const auto& p : patterns) {
            for (const Answers a : p.answers) {
                if (untimed == Untimed::CallOff)
                    callOffWhenUntimed(table, setUpFrom, " while the rows were set up");
                if (starvedNow)
                    callOffAsStarved(table, *starved);
                if (table.calledOff)
                    return;
                auto row = std::make_unique<ReceiverRow>();
                const char* answerName = answerNames[int(a)];
                row->name = std::string(p.name) + ", answers " + answerName;
                row->way = p.way;
                row->answers = a;
                row->unreadWrites = p.unreadWrites;
                row->client = "RIS-" + QByteArray::number(int(table.rows.size()));
                row->first = QByteArray("ip ") + p.name + " " + answerName;
                row->second = QByteArray("cm ") + p.name + " " + answerName;
                const auto queueBoth = [this, first = row->first, second = row->second, client = row->client] {
                    queueStatus(first, hl7::OrderStatus::IP, client);
                    queueStatus(second, hl7::OrderStatus::CM, client);
                };
                if (p.way.connects != Connects::AfterAReset)
                    queueBoth();
                Hl7HostSettings host = serverHost(freeTcpPort());
                host.externalClientsIdentificators = QStringList{QString::fromLatin1(row->client)};
                if (p.hostConnects)
                    host.ConnectionType = Hl7HostSettings::TcpClient;
                Hl7WorkerOptions options = workerOptions;
                // The time-out shortened where no answer comes, and never reached where one does.
                options.ackTimeoutMs = a == Answers::None ? noAnswerTimeoutMs : 10000;
                options.unreadWrites = p.unreadWrites;
                if (p.lateAnswerMs > 0)
                    options.lateAnswerMs = p.lateAnswerMs;
                row->thread.start();
                row->worker = startWorkerOn(row->thread, host, options);
                row->hostStalls = new ThreadStalls(row->thread);
                if (!p.hostConnects) {
                    ASSERT_TRUE(waitUntilPortTaken(host.port));
                }
                if (p.relayed) {
                    row->relay = std::make_unique<TcpRelay>(host.port);
                    ASSERT_NE(row->relay->port(), 0);
                }
                row->withinMs = p.withinMs;
                const HostClock clock{*row->hostStalls, table.bystander->stalls(), table.calledOff};
                row->receiver
                    = std::make_unique<StatusReceiver>(clock, row->relay ? row->relay->port() : host.port,
                                                       p.hostConnects, row->client, a, row->first, row->second);
                row->receiver->queueLater = queueBoth;
                table.rows.push_back(std::move(row));
            }
        }
    }
    if (starvedNow)
        callOffAsStarved(table, *starved);
    if (table.calledOff)
        return;
    playAll(table, untimed);
}

}  // namespace

// However a receiver connects, its status messages go and its queue moves on: a message written
// and not answered goes again on later connections, after the peer's first frame or the wait for a
// late answer, and is dropped with a WARN line after a bounded number of writes, so that the next
// one goes, which stays queued until it is answered; an answer settles it, also on the receiver's
// next connection with a port scan between. TCP checks and probes, which close at once, directly
// or through a relay, and a peer that reads for 30 ms and ends its connection hold it back from no
// receiver. The rows play at once, each with a host of its own: the slowest, checks every 2 s, sets
// the time. These checks hold however busy the machine is: the receivers wait for a host on its own
// time, and probes wait while it is held up; but a host's thread held up while the bystander beside
// the hosts was not is the host's own doing, and fails, unless it was seen waiting for the database
// server to read its statement. A thread seen waiting so for seconds shows a database server starved
// of the cores: the play is called off and the entry skipped, telling where it waited. Whatever
// fails tells where the host's thread waited in its longest stretch held up. How soon and how often
// each message goes is Hl7StatusTimingTest's.
TEST_P(Hl7StatusDeliveryTest, EveryWayAReceiverConnectsGetsItsStatusMessagesAndTheQueueMovesOn)
{
    const LogCapture log(QStringLiteral("WARN"));
    PlayedTable table;
    ASSERT_NO_FATAL_FAILURE(playTable(table, Untimed::PlayOn));
    if (table.fault)
        FAIL() << *table.fault;
    if (table.databaseStarved)
        GTEST_SKIP() << "the rows cannot play as meant: " << table.calledOffBecause;
    for (const std::unique_ptr<ReceiverRow>& row : table.rows) {
        SCOPED_TRACE(row->name);
        const StatusReceiver& receiver = *row->receiver;
        EXPECT_TRUE(receiver.mishaps().isEmpty()) << receiver.mishaps().join(", ").toStdString();
        EXPECT_TRUE(receiver.secondCame())
            << receiver.seen.join(", ").toStdString() << "; " << heldInThePlay(*row, table);
        const int firstCopies = int(receiver.seen.count(row->first));
        EXPECT_EQ(receiver.seen.indexOf(row->second), firstCopies) << "the second after every copy of the first";
        EXPECT_FALSE(log.contains(droppedLine(row->second))) << "the second waits for its answer";
        if (row->answers != Answers::None) {
            EXPECT_TRUE(waitUntil([&] { return queuedFor(row->client) == 0; }));
            EXPECT_FALSE(log.contains(droppedLine(row->first)));
            continue;
        }
        if (row->way.ends == Ends::Reset) {
            EXPECT_LE(firstCopies, workerOptions.statusAttempts + row->unreadWrites)
                << "written a bounded number of times";
        }
        EXPECT_TRUE(log.waitFor(droppedLine(row->first)));
        EXPECT_TRUE(waitUntil([&] { return queuedFor(row->client) == 1; })) << "the second stays queued";
    }
}

// The same table, played again for its timings: a message not yet written goes on the receiver's
// first connection; the receivers beside a brief peer have both soon after their first connection;
// an answered message goes once; an unanswered one is dropped after five attempts the receiver
// read, however briefly (checks, probes and brief peers took none), or, where the receiver resets
// its connections, after the bound of unread writes, as its WARN line says. A machine too busy to
// play the rows as meant (a thread woke late, or a row's host was held up, by the scheduler or a
// starved database server, longer than the row allows) skips these checks: CTest reports the entry
// as skipped, not passed. Such a play is called off as soon as that shows, while its rows are set
// up too. A host held up on its own, while the bystander beside the hosts was not, fails the entry
// however busy the machine was.
using Hl7StatusTimingTest = Hl7StatusDeliveryTest;

TEST_P(Hl7StatusTimingTest, EveryWayAReceiverConnectsGetsItsStatusMessagesInTime)
{
    const LogCapture log(QStringLiteral("WARN"));
    PlayedTable table;
    ASSERT_NO_FATAL_FAILURE(playTable(table, Untimed::CallOff));
    if (table.fault)
        FAIL() << *table.fault;
    if (const std::optional<std::string> busy = tooBusy(table))
        GTEST_SKIP() << "the machine was too busy to play the rows as meant: " << *busy;
    for (const std::unique_ptr<ReceiverRow>& row : table.rows) {
        SCOPED_TRACE(row->name);
        const StatusReceiver& receiver = *row->receiver;
        EXPECT_TRUE(receiver.mishaps().isEmpty()) << receiver.mishaps().join(", ").toStdString();
        EXPECT_EQ(receiver.firstCameOn, 1) << "the receiver's first connection gets the first message";
        if (row->withinMs > 0) {
            EXPECT_LE(receiver.secondCameMs, row->withinMs) << "both came soon after the receiver's first connection";
        }
        if (row->answers != Answers::None) {
            EXPECT_EQ(receiver.seen.count(row->first), 1) << "settled by its answer";
            EXPECT_EQ(receiver.seen.count(row->second), 1) << "settled by its answer";
            continue;
        }
        if (row->way.ends == Ends::InOrder) {
            // A probe whose end the relay passed on late may have taken one of the attempts, as a
            // reader that closed in order would.
            const int takenByProbes = row->relay ? row->relay->writesForEndedClients() : 0;
            const int kept = int(receiver.kept.count(row->first));
            EXPECT_TRUE(kept <= 5 && kept >= 5 - takenByProbes)
                << "dropped after five attempts the receiver read: " << receiver.seen.join(", ").toStdString()
                << "; writes for probes gone: " << takenByProbes;
        }
        // A connection reset once the time-out passed on it stayed open long enough to count as read:
        // which limit such a row meets is not known.
        if (row->way.ends == Ends::InOrder || row->way.holdMs < noAnswerTimeoutMs) {
            EXPECT_TRUE(log.waitFor(droppedLine(row->first, row->way.ends, row->unreadWrites)));
        }
    }
}

// A status message acknowledged while the database cannot take its removal (every connection of
// the pool in use) is not written again once it can, and its row leaves the table then.
TEST_P(Hl7StatusDeliveryTest, AMessageSettledWhileItsRowCannotBeRemovedIsNotWrittenAgain)
{
    const LogCapture log(QStringLiteral("WARN"));
    queueStatus("settled");
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const std::optional<QByteArray> sent = peer.next();
    ASSERT_TRUE(sent.has_value());
    {
        std::vector<std::unique_ptr<SqlConnection>> held;
        while (int(held.size()) < poolSize) {
            auto connection = std::make_unique<SqlConnection>();
            if (connection->isOpen())
                held.push_back(std::move(connection));
        }
        peer.send(acknowledgementOf(*sent, false));
        ASSERT_TRUE(log.waitFor(QStringLiteral("Cannot remove sended HL7 message from DB")));
    }
    const std::optional<QByteArray> again = peer.next(2000);
    EXPECT_FALSE(again.has_value()) << again.value_or("").toStdString();
    EXPECT_TRUE(waitUntil([&] { return queued() == 0; }));
}

INSTANTIATE_FOR_BOTH_DIALECTS(Hl7StatusDeliveryTest);
// Each database's timings are a suite, and so a CTest entry, of their own: one a busy machine
// skipped is reported as skipped beside the other's pass.
INSTANTIATE_TEST_SUITE_P(Postgres, Hl7StatusTimingTest, ::testing::Values(SqlDialect::Postgres), SqlDialectName());
INSTANTIATE_TEST_SUITE_P(MySql, Hl7StatusTimingTest, ::testing::Values(SqlDialect::MySql), SqlDialectName());
