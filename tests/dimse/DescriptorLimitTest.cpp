#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "ServerAtFileLimit.h"
#include "SilentConnectionFlood.h"
#include "TestCertificates.h"
#include "TlsSilentFlood.h"

#include "core/AdmissionRoom.h"
#include "settings/CertSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace {

int threadCount(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A site whose connections, all from one address, each send their association request a while
// after their connect (at once for a delay of 0), in `segments` parts `gapMs` apart (as over a slow
// link): how many of them were accepted. The answers are awaited together, as long as a machine at
// full load could take.
int siteServed(quint16 port, const QString& from, int connections, qint64 delayMs, int segments = 1, qint64 gapMs = 0)
{
    std::vector<std::unique_ptr<QTcpSocket>> site;
    std::vector<QElapsedTimer> connected;
    for (int connection = 0; connection < connections; ++connection) {
        site.push_back(connectTo(port, QHostAddress(from)));
        connected.emplace_back().start();
    }
    const QByteArray request = rawAssociationRequest(16384);
    const int segmentSize = (int(request.size()) + segments - 1) / segments;
    for (int segment = 0; segment < segments; ++segment) {
        for (std::size_t each = 0; each < site.size(); ++each) {
            const qint64 dueMs = delayMs + segment * gapMs;
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, dueMs - connected[each].elapsed())));
            site[each]->write(request.mid(segment * segmentSize, segmentSize));
            site[each]->flush();
        }
    }
    int served = 0;
    const QDeadlineTimer answered(60000);
    for (const auto& socket : site) {
        if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(std::max<qint64>(1, answered.remainingTime())))
            served += socket->peek(1) == QByteArray(1, '\x02') ? 1 : 0;
    }
    return served;
}

// A site whose connections, all from one address, each make a TLS handshake with a certificate the
// server trusts and send their association request at once: how many of them were accepted.
int tlsSiteServed(quint16 port, const QString& from, int connections, const TestCertificates& certificates)
{
    std::vector<std::unique_ptr<QSslSocket>> site;
    for (int connection = 0; connection < connections; ++connection) {
        auto socket = std::make_unique<QSslSocket>();
        socket->bind(QHostAddress(from));
        socket->setPrivateKey(certificates.clientKey());
        socket->setLocalCertificate(certificates.clientCertificate());
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        site.push_back(std::move(socket));
    }
    const QByteArray request = rawAssociationRequest(16384);
    const QDeadlineTimer answered(60000);
    for (const auto& socket : site) {
        if (socket->waitForEncrypted(int(std::max<qint64>(1, answered.remainingTime())))) {
            socket->write(request);
            socket->flush();
        }
    }
    int served = 0;
    for (const auto& socket : site) {
        if (socket->isEncrypted()
            && (socket->bytesAvailable() > 0
                || socket->waitForReadyRead(int(std::max<qint64>(1, answered.remainingTime())))))
            served += socket->peek(1) == QByteArray(1, '\x02') ? 1 : 0;
    }
    return served;
}

// Ten echoes on the port, each about 0.3 s after the one before ended: how many were answered, how
// many of them within promptAnswerMs of their accept, and each one's times (from its accept, and
// from its connect) or how it ended.
struct EchoesTimed {
    int answered = 0;
    int prompt = 0;
    QStringList notes;
};

EchoesTimed timeEchoes(quint16 port)
{
    EchoesTimed timed;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const TimedEcho echo = timedEcho(port, 75000);
        timed.answered += echo.answered ? 1 : 0;
        timed.prompt += echo.answered && echo.fromAcceptMs <= promptAnswerMs ? 1 : 0;
        timed.notes << (echo.answered ? QStringLiteral("%1/%2").arg(echo.fromAcceptMs).arg(echo.totalMs)
                                      : echo.failure);
        QThread::msleep(300);
    }
    return timed;
}

// Flood addresses apart from the real peers' (127.0.0.1) and the sites' (127.0.1.1, 127.0.2.1).
QStringList floodAddresses(int count)
{
    QStringList addresses;
    for (int index = 0; index < count; ++index)
        addresses << QStringLiteral("127.0.%1.%2").arg(3 + index / 200).arg(1 + index % 200);
    return addresses;
}

// Connections beyond what the descriptors allow, on a server started with 1,024.
struct FileLimitFlood {
    enum class Kind {
        // Silent, opened once from 300 addresses (four each) on the store port alone and held.
        Held,
        // Silent, eight addresses on both ports each keeping their share waiting, reconnecting at
        // once when closed.
        FromFewAddresses,
        // The first 10 bytes of an association request and then nothing, 30 from each of 20
        // addresses on both ports, held and reconnecting at once when closed.
        StalledRequests,
        // Silent, two from each of 300 addresses on both ports, each opened anew every 3 s and at
        // once when closed: none gets old.
        YoungFromManyAddresses,
        // Association requests sent a byte at a time (see byteEvery), 30 from each of 20 addresses
        // on both ports, held and reconnecting at once when closed.
        TrickledRequests,
        // The first 100 bytes of an association request announcing 4 GB, then a byte every 0.9 s,
        // as the trickle.
        FourGigabyteHeads,
        // From 20 addresses on both ports, 6-byte heads announcing an association request of no
        // bytes and the first 10 bytes of a request, each ended at once and opened anew, beside 30
        // silent connections from each address, each opened anew every 3 s and at once when closed.
        HeadsEndedAtOnce,
        // The first 640 bytes of an association request announcing 4,000, sent at once, then
        // nothing; 1,200 from 20 addresses, held and reconnecting at once when closed.
        BurstThenStall,
        // A request of 8,179 bytes less its last byte, sent at once, as the burst.
        AlmostWholeRequests,
        // 600 bytes at once, then a byte every byteEvery, as the burst.
        BurstThenTrickle,
        // 100 bytes at once, then 11 every 0.5 s: 22 bytes a second, never whole; as the burst.
        PacedRequests,
        // Silent, as the burst, beside 10 bytes of a request and a FIN from 20 more addresses, one
        // from each on each port, opened anew at once.
        TenBytesAndAFinBesideSilence,
        // Silent, 40 from each of 25 addresses, each closed after 4-4.8 s (at random) and opened
        // anew at once, and at once when closed; meanwhile every 0.1 s each address has a whole
        // association request rejected (a called AE title not ours), which clears its record as
        // any answered request does.
        YoungBesideRejectedRequests,
        // Whole association requests to a called AE title not ours, each connection reading its
        // rejection and held until the server closes it, then opened anew at once: from 7
        // addresses on the store port (50 each, 350 in all), or 1,000 from 20 addresses on both
        // ports.
        RejectedAndHeld,
        // On the TLS store port, 50 from each of 5 addresses, each sending one ClientHello (no
        // certificate) and then nothing, opened anew at once when the server ends it.
        StalledClientHellos,
        // On the TLS store port, 50 from each of 6 addresses, each making its handshake with a
        // certificate the server trusts and then saying nothing, opened anew at once when ended.
        SilentAfterTrustedHandshakes,
    };
    const char* name;
    Kind kind;
    // The slow site's requests come over a slow link: in three segments 2.5 s apart.
    bool slowLink = false;
    // A TCP check from the slow site's address, connected and closed at once every 2 s.
    bool healthChecked = false;
    // The peers begin this long after the flood, when more than its filling takes.
    std::chrono::seconds peersBeginAfter{0};
    // How often a trickling flood sends a byte.
    std::chrono::milliseconds byteEvery{900};
    // The flood on the store port alone, the sites on the worklist port.
    bool storePortAlone = false;
    // Beside the site that waits, a second one whose requests come over the slow link.
    bool slowLinkBeside = false;
    // The flood on the TLS store port, beside the plain ports' peers and the TLS port's own.
    bool tls = false;
};

void PrintTo(const FileLimitFlood& flood, std::ostream* out)
{
    *out << flood.name;
}

const FileLimitFlood fileLimitFloods[] = {
    {"HeldOnTheStorePort", FileLimitFlood::Kind::Held},
    {"ReconnectingOnBothPorts", FileLimitFlood::Kind::FromFewAddresses},
};

const FileLimitFlood manyAddressFloods[] = {
    {"StalledRequestsOnBothPorts", FileLimitFlood::Kind::StalledRequests},
    {"YoungReconnectingFromThreeHundredAddressesOnBothPorts", FileLimitFlood::Kind::YoungFromManyAddresses},
};

using namespace std::chrono_literals;

const FileLimitFlood tricklingFloods[] = {
    {"TrickledRequestsOnBothPorts", FileLimitFlood::Kind::TrickledRequests, false, false, 8s},
    {"FourGigabyteHeadsOnBothPorts", FileLimitFlood::Kind::FourGigabyteHeads, false, false, 8s},
    {"HeadsEndedAtOnceBesideSilenceOnBothPorts", FileLimitFlood::Kind::HeadsEndedAtOnce},
};

const FileLimitFlood floodsBesideSiteHabits[] = {
    {"SlowLinkSiteBesideYoungFloodFromThreeHundredAddresses", FileLimitFlood::Kind::YoungFromManyAddresses, true},
    {"HealthCheckedSiteBesideRequestsTrickledEvery1900Ms", FileLimitFlood::Kind::TrickledRequests, false, true, 8s,
     1900ms},
};

const FileLimitFlood burstingFloods[] = {
    {"BurstThenStallOnBothPorts", FileLimitFlood::Kind::BurstThenStall, false, false, 8s, 0ms, false, true},
    {"AlmostWholeRequestsOnTheStorePort", FileLimitFlood::Kind::AlmostWholeRequests, false, false, 8s, 0ms, true},
    {"BurstThenAByteEvery2sOnBothPorts", FileLimitFlood::Kind::BurstThenTrickle, false, false, 8s, 2000ms, false, true},
    {"BurstThenAByteEvery4900MsOnBothPorts", FileLimitFlood::Kind::BurstThenTrickle, false, false, 8s, 4900ms, false,
     true},
};

const FileLimitFlood pacedAndEndingFloods[] = {
    {"PacedRequestsOnTheStorePort", FileLimitFlood::Kind::PacedRequests, false, false, 8s, 500ms, true},
    {"PacedRequestsOnBothPorts", FileLimitFlood::Kind::PacedRequests, false, false, 8s, 500ms},
    {"TenBytesAndAFinBesideSilenceOnBothPorts", FileLimitFlood::Kind::TenBytesAndAFinBesideSilence, false, false, 8s},
};

const FileLimitFlood recordClearingFloods[] = {
    {"SlowLinkSiteBesideYoungFloodWithRequestsRejectedEvery100MsOnTheStorePort",
     FileLimitFlood::Kind::YoungBesideRejectedRequests, true, false, 8s, 900ms, true},
};

// Ended associations wait for their peers' close at the cost of their sockets, and are the
// first to go near the limit.
const FileLimitFlood rejectedFloods[] = {
    {"RejectedAndHeldFromSevenAddressesOnTheStorePort", FileLimitFlood::Kind::RejectedAndHeld, false, false, 8s, 0ms,
     true, true},
    {"RejectedAndHeldFromTwentyAddressesOnBothPorts", FileLimitFlood::Kind::RejectedAndHeld, false, false, 8s, 0ms,
     false, true},
};

// TLS connections wait for their handshake and their request as plain ones do, at the cost of their
// sockets.
const FileLimitFlood tlsFloods[] = {
    {"StalledClientHellosOnTheTlsStorePort", FileLimitFlood::Kind::StalledClientHellos, false, false, 8s, 0ms, false,
     false, true},
    {"SilentAfterTrustedHandshakesOnTheTlsStorePort", FileLimitFlood::Kind::SilentAfterTrustedHandshakes, false, false,
     8s, 0ms, false, false, true},
};

// The most lines of one kind (their text without numbers and addresses) that the log has within
// one second, of those telling a failure or a refusal.
int mostLinesOfAKindInASecond(const QString& log)
{
    static const QRegularExpression stamp(QStringLiteral("^(\\S+ \\d\\d:\\d\\d:\\d\\d)\\.\\d+ \\S+ \\S+ (.*)$"));
    static const QRegularExpression numbers(QStringLiteral("[0-9.:]+"));
    std::map<QString, int> counts;
    int most = 0;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stamp.match(line);
        if (!match.hasMatch() || !(line.contains(QLatin1String("cannot")) || line.contains(QLatin1String("closed"))))
            continue;
        const QString kind = match.captured(2).replace(numbers, QString());
        most = std::max(most, ++counts[match.captured(1) + kind]);
    }
    return most;
}

// An association request announcing `length` bytes after its head, as much of it as `size`.
QByteArray requestAnnouncing(quint32 length, int size)
{
    QByteArray head = rawAssociationRequest(16384).left(size);
    for (int index = 0; index < 4; ++index)
        head[2 + index] = char((length >> (24 - 8 * index)) & 0xff);
    return head + QByteArray(std::max(0, size - int(head.size())), 'x');
}

// Each address `times` over, for a reconnecting flood to hold that many from it.
QStringList repeated(const QStringList& addresses, int times)
{
    QStringList all;
    for (int round = 0; round < times; ++round)
        all << addresses;
    return all;
}

// The descriptors the process held, sampled every 0.1 s while it runs.
class DescriptorSampler {
public:
    struct Held {
        int peak = 0;
        // Of the samples since the flood filled the room.
        int median = 0;
    };

    explicit DescriptorSampler(const ServerProcess& server)
        : m_thread([this, &server] {
              while (!m_stopping) {
                  const int count = server.openDescriptors();
                  {
                      const std::lock_guard<std::mutex> lock(m_mutex);
                      m_peak = std::max(m_peak, count);
                      if (m_full)
                          m_samples.push_back(count);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~DescriptorSampler() { stop(); }
    DescriptorSampler(const DescriptorSampler&) = delete;
    DescriptorSampler& operator=(const DescriptorSampler&) = delete;

    // From now on the samples count for the median.
    void flooded()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_full = true;
    }

    Held stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        Held held{m_peak, 0};
        if (!m_samples.empty()) {
            std::vector<int> sorted = m_samples;
            std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
            held.median = sorted[sorted.size() / 2];
        }
        return held;
    }

private:
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    bool m_full = false;
    int m_peak = 0;
    std::vector<int> m_samples;
    std::thread m_thread;
};

class DescriptorLimitTest : public ServerAtFileLimit, public testing::WithParamInterface<FileLimitFlood> {
protected:
    // The last lines of the log that name the address, to tell why its connections were not served.
    std::string linesNaming(const char* address) const
    {
        const QStringList lines = log().split(QLatin1Char('\n')).filter(QLatin1String(address));
        return lines.mid(std::max(0, int(lines.size()) - 20)).join(QLatin1Char('\n')).toStdString();
    }

    // 1,200 connections from 20 addresses over the ports each behave so, held and reconnecting at
    // once when closed.
    static void heldAndReopened(std::vector<std::unique_ptr<SilentConnectionFlood>>& floods,
                                const std::vector<quint16>& ports, const SilentConnectionFlood::Conduct& conduct)
    {
        const int each = 1200 / 20 / int(ports.size());
        for (const quint16 port : ports)
            floods.push_back(std::make_unique<SilentConnectionFlood>(port, repeated(floodAddresses(20), each),
                                                                     std::chrono::minutes(5), conduct));
    }

    // The TLS store port on `port`, with the server's pair of the certificates and the client's
    // trusted.
    void enableTlsStorePort(quint16 port, const TestCertificates& certificates) const
    {
        const QDir folder(m_sandbox.filePath(QStringLiteral("certs")));
        ASSERT_TRUE(folder.mkpath(QStringLiteral("trusted")));
        ASSERT_TRUE(QFile::copy(certificates.serverKey(), folder.filePath(QStringLiteral("server_private.key"))));
        ASSERT_TRUE(
            QFile::copy(certificates.serverCertificate(), folder.filePath(QStringLiteral("server_public.crt"))));
        ASSERT_TRUE(
            QFile::copy(certificates.clientCertificate(), folder.filePath(QStringLiteral("trusted/client.crt"))));
        setSetting(CertSettings::certsPathKey, folder.path());
        setSetting(ServicesSettings::storeServiceSecureEnabledKey, true);
        setSetting(ServicesSettings::storeServiceSecurePortKey, port);
    }

    // The connections of a TLS flood; none for a plain one.
    static int tlsFloodConnections(FileLimitFlood::Kind kind)
    {
        if (kind == FileLimitFlood::Kind::StalledClientHellos)
            return 250;
        return kind == FileLimitFlood::Kind::SilentAfterTrustedHandshakes ? 300 : 0;
    }

    std::unique_ptr<TlsSilentFlood> startTlsFlood(quint16 port, const TestCertificates& certificates) const
    {
        const int connections = tlsFloodConnections(GetParam().kind);
        if (connections == 0)
            return nullptr;
        const int addresses = connections / 50;
        const auto stage = GetParam().kind == FileLimitFlood::Kind::StalledClientHellos
            ? TlsSilentFlood::StopsAfter::ClientHello
            : TlsSilentFlood::StopsAfter::Handshake;
        return std::make_unique<TlsSilentFlood>(port, repeated(floodAddresses(addresses), 50), stage,
                                                certificates.clientKey(), certificates.clientCertificate());
    }

    std::vector<std::unique_ptr<SilentConnectionFlood>> startFlood(const quint16 (&ports)[2]) const
    {
        using Kind = FileLimitFlood::Kind;
        using Conduct = SilentConnectionFlood::Conduct;
        using Ending = SilentConnectionFlood::Ending;
        const std::vector<quint16> flooded
            = GetParam().storePortAlone ? std::vector<quint16>{ports[0]} : std::vector<quint16>{ports[0], ports[1]};
        const std::chrono::milliseconds byteEvery = GetParam().byteEvery;
        std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
        switch (GetParam().kind) {
        case Kind::Held:
            floods.push_back(std::make_unique<SilentConnectionFlood>(ports[0], floodAddresses(300), 4));
            break;
        case Kind::FromFewAddresses:
            for (const quint16 port : ports) {
                for (const QString& address : floodAddresses(8))
                    floods.push_back(std::make_unique<SilentConnectionFlood>(port, address, 100));
            }
            break;
        case Kind::StalledRequests:
            heldAndReopened(floods, flooded, Conduct{rawAssociationRequest(16384).left(10)});
            break;
        case Kind::YoungFromManyAddresses:
            for (const quint16 port : ports)
                floods.push_back(std::make_unique<SilentConnectionFlood>(port, repeated(floodAddresses(300), 2),
                                                                         std::chrono::seconds(3)));
            break;
        case Kind::TrickledRequests:
            heldAndReopened(floods, flooded, Conduct{rawAssociationRequest(16384), 1, byteEvery});
            break;
        case Kind::FourGigabyteHeads:
            heldAndReopened(floods, flooded, Conduct{requestAnnouncing(0xFFFFFFF0, 200), 100, byteEvery});
            break;
        case Kind::HeadsEndedAtOnce:
            for (const quint16 port : ports) {
                floods.push_back(std::make_unique<SilentConnectionFlood>(port, repeated(floodAddresses(20), 30), 3s));
                for (const QByteArray& head : {requestAnnouncing(0, 6), rawAssociationRequest(16384).left(10)})
                    floods.push_back(std::make_unique<SilentConnectionFlood>(port, floodAddresses(20), 50ms,
                                                                             Conduct{head, -1, 0ms, Ending::WhenSent}));
            }
            break;
        case Kind::BurstThenStall:
            heldAndReopened(floods, flooded, Conduct{requestAnnouncing(4000 - 6, 640)});
            break;
        case Kind::AlmostWholeRequests:
            heldAndReopened(floods, flooded, Conduct{requestAnnouncing(8179 - 6, 8178)});
            break;
        case Kind::BurstThenTrickle:
            heldAndReopened(floods, flooded, Conduct{requestAnnouncing(4000 - 6, 700), 600, byteEvery});
            break;
        case Kind::PacedRequests:
            heldAndReopened(floods, flooded, Conduct{requestAnnouncing(60000, 2000), 100, byteEvery, Ending::Held, 11});
            break;
        case Kind::TenBytesAndAFinBesideSilence:
            heldAndReopened(floods, flooded, Conduct{});
            for (const quint16 port : flooded)
                floods.push_back(std::make_unique<SilentConnectionFlood>(
                    port, floodAddresses(40).mid(20), 10ms,
                    Conduct{rawAssociationRequest(16384).left(10), -1, 0ms, Ending::WhenSent}));
            break;
        case Kind::RejectedAndHeld: {
            const Conduct rejected{rawAssociationRequest(16384, "NOT_OURS"), -1, 0ms, Ending::HeldPastItsAnswer};
            const QStringList addresses
                = flooded.size() == 1 ? repeated(floodAddresses(7), 50) : repeated(floodAddresses(20), 25);
            for (const quint16 port : flooded)
                floods.push_back(std::make_unique<SilentConnectionFlood>(port, addresses, 5min, rejected));
            break;
        }
        case Kind::StalledClientHellos:
        case Kind::SilentAfterTrustedHandshakes:
            break;
        case Kind::YoungBesideRejectedRequests:
            for (const quint16 port : flooded) {
                floods.push_back(std::make_unique<SilentConnectionFlood>(port, repeated(floodAddresses(25), 40), 4s,
                                                                         Conduct{{}, -1, 0ms, Ending::Held, 1, 800ms}));
                floods.push_back(std::make_unique<SilentConnectionFlood>(
                    port, floodAddresses(25), 100ms,
                    Conduct{rawAssociationRequest(16384, "NOT_OURS"), -1, 0ms, Ending::WhenAnswered}));
            }
            break;
        }
        if (GetParam().healthChecked)
            floods.push_back(std::make_unique<SilentConnectionFlood>(
                ports[0], QStringList{QStringLiteral("127.0.1.1")}, 2s,
                SilentConnectionFlood::Conduct{{}, -1, 0ms, SilentConnectionFlood::Ending::WhenSent}));
        return floods;
    }
};

}  // namespace

// Started with 1,024 descriptors at most, the server meets silent connections (or stalled requests)
// beyond what its descriptors allow. It closes newcomers at accept once it nears the limit, stays up
// and never holds more descriptors than its reserve line (a few more at most). Meanwhile
// the admission room, one for the whole process, makes room for the peers that speak: a real peer on
// each port, the flooded one and one nobody floods, again and again; a site whose 45 requests come
// 1.5 s after its connects; 40 associations at once from one address; and HTTP clients, never
// answered 503. Its descriptors and threads come back once the flood is over.
TEST_P(DescriptorLimitTest, SilentFloodsAtAServicesOpenFileLimitLeaveTheServerServing)
{
    ASSERT_TRUE(SilentConnectionFlood::allowOpenFiles(4096));
    const quint16 ports[] = {freeTcpPort(), freeTcpPort()};
    const quint16 httpPort = freeTcpPort();
    setDicomPorts(ports[0], ports[1]);
    setSetting(HttpServiceSettings::httpPortKey, httpPort);
    const bool tls = GetParam().tls;
    const TestCertificates certificates;
    const quint16 tlsPort = tls ? freeTcpPort() : 0;
    if (tls)
        enableTlsStorePort(tlsPort, certificates);
    startAtServiceLimit();
    for (const quint16 port : {ports[0], ports[1], httpPort, tlsPort})
        ASSERT_TRUE(port == 0 || waitUntilPortTaken(port, 30000)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Open file limit: %1").arg(ServerProcess::serviceOpenFileLimit)));
    const qint64 pid = m_server.processId();
    // Its services start some threads (and open their descriptors) after their ports are taken:
    // the counts to come back to are those once they stop changing.
    int atStart = -1;
    int threadsAtStart = -1;
    const QDeadlineTimer settling(10000);
    while (!settling.hasExpired() && (atStart != m_server.openDescriptors() || threadsAtStart != threadCount(pid))) {
        atStart = m_server.openDescriptors();
        threadsAtStart = threadCount(pid);
        QThread::msleep(500);
    }

    DescriptorSampler descriptors(m_server);
    const QDeadlineTimer peersBegin(std::chrono::duration_cast<std::chrono::milliseconds>(GetParam().peersBeginAfter));
    std::vector<std::unique_ptr<SilentConnectionFlood>> floods = startFlood(ports);
    const std::unique_ptr<TlsSilentFlood> tlsFlood = startTlsFlood(tlsPort, certificates);
    const int tlsConnections = tlsFloodConnections(GetParam().kind);
    const QString nearLimit = QStringLiteral("closed: the process nears its limit of  %1  open files")
                                  .arg(ServerProcess::serviceOpenFileLimit);
    // Full once newcomers are closed at accept, or let in only in the place of others; heads no
    // request has never wait, and are refused instead.
    // Rejected connections make no line: the flood is under way once it has opened each of its
    // connections (350 on one port, 1,000 on both).
    const bool rejected = GetParam().kind == FileLimitFlood::Kind::RejectedAndHeld;
    const int rejectedConnections = GetParam().storePortAlone ? 350 : 1000;
    const auto full = [this, &nearLimit, &floods, rejected, rejectedConnections, &tlsFlood, tlsConnections] {
        // A TLS flood is under way once each of its connections got as far as it goes.
        if (tlsFlood)
            return tlsFlood->silent() >= tlsConnections;
        if (rejected) {
            int opened = 0;
            for (const auto& flood : floods)
                opened += flood->opened();
            return opened >= rejectedConnections;
        }
        const QString text = log();
        return text.contains(nearLimit) || text.contains(QStringLiteral("to make room for one from"))
            || text.contains(QStringLiteral("announces a length no request has: refused"));
    };
    const QDeadlineTimer filled(60000);
    const bool held = GetParam().kind == FileLimitFlood::Kind::Held;
    while (!filled.hasExpired() && (!full() || (held && !floods.front()->holding())))
        QThread::msleep(100);
    ASSERT_TRUE(full());
    descriptors.flooded();
    // Peers that hold their silence that long give way to anyone.
    if (held)
        QThread::sleep(AdmissionRoom::longSilence.count());
    QThread::msleep(static_cast<unsigned long>(peersBegin.remainingTime()));
    ASSERT_TRUE(m_server.isRunning());
    const int duringFlood = m_server.openDescriptors();
    const int threadsDuringFlood = threadCount(pid);
    // Far from the limit, a rejected connection held by its peer costs its socket alone. The task
    // threads answering the flood's requests take a wake-up descriptor each: on two starved cores
    // 69-86 of them were at work at once, where a rejection that kept its task would keep one
    // for each held connection.
    if (rejected && GetParam().storePortAlone) {
        const int taskThreads = threadsDuringFlood - threadsAtStart;
        EXPECT_LE(taskThreads, rejectedConnections / 2);
        EXPECT_LE(duringFlood, atStart + rejectedConnections + std::max(taskThreads, 0) + 16);
    }
    // A TLS connection waiting for its handshake or its request costs its socket alone: no task,
    // no thread (whose wake-up descriptor would show).
    if (tlsFlood) {
        EXPECT_LE(duringFlood, atStart + tlsConnections + 16);
        EXPECT_LE(threadsDuringFlood, threadsAtStart + 4);
    }

    const QString about = QStringLiteral("http://127.0.0.1:%1/v2/about").arg(httpPort);
    for (int request = 0; request < 10; ++request) {
        const int status = curlStatus({about});
        EXPECT_TRUE(status != 0 && status != 503) << request << ": " << status;
    }
    // A reconnecting flood's connects queue in the system ahead of an echo's, and a starved
    // machine's server accepts (and closes) them a few hundred a second: beside busy loops on both
    // cores of two, echoes waited up to 27 s in that queue (72 s with the machine's other cores
    // loaded as well), while each was answered within 0.3 s of its accept. So each echo waits 75 s
    // in all, and is to be answered within promptAnswerMs of its accept: one the server refused,
    // rejected or closed fails, and so does one the server held after its accept (a newcomer
    // served 20 s late once a connection gave way for it).
    std::vector<int> served;
    QStringList echoTimes;
    for (const quint16 port : ports) {
        const EchoesTimed echoes = timeEchoes(port);
        served.push_back(echoes.answered);
        echoTimes << echoes.notes.join(QLatin1Char(' '));
        EXPECT_GE(echoes.answered, 8) << port << ": " << echoes.notes.join(QStringLiteral("; ")).toStdString();
        EXPECT_GE(echoes.prompt, 8) << port << ": " << echoes.notes.join(QStringLiteral("; ")).toStdString();
    }
    if (tls) {
        const QStringList echo = QStringList{QStringLiteral("-ta"),
                                             QStringLiteral("60"),
                                             QStringLiteral("+tls"),
                                             certificates.clientKey(),
                                             certificates.clientCertificate(),
                                             QStringLiteral("-pw"),
                                             QStringLiteral("+cf"),
                                             certificates.serverCertificate(),
                                             QStringLiteral("+pa")}
            + echoArguments(QStringLiteral("MODALITY"), ownTitle, tlsPort);
        const EchoesTried echoes = tryEchoes(echo, 10, 75000);
        served.push_back(echoes.answered);
        EXPECT_GE(echoes.answered, 8) << "TLS: " << echoes.failures.join(QStringLiteral("; ")).toStdString();
        served.push_back(tlsSiteServed(tlsPort, QStringLiteral("127.0.1.3"), 45, certificates));
        EXPECT_GE(served.back(), 40) << linesNaming("127.0.1.3");
    }
    const bool slowLink = GetParam().slowLink;
    const quint16 sitePort = GetParam().storePortAlone ? ports[1] : ports[0];
    std::future<int> slowLinkSite;
    if (GetParam().slowLinkBeside)
        slowLinkSite = std::async(std::launch::async, [sitePort] {
            return siteServed(sitePort, QStringLiteral("127.0.1.2"), 45, 0, 3, 2500);
        });
    served.push_back(
        siteServed(sitePort, QStringLiteral("127.0.1.1"), 45, slowLink ? 0 : 1500, slowLink ? 3 : 1, 2500));
    EXPECT_GE(served.back(), 40) << linesNaming("127.0.1.1");
    if (slowLinkSite.valid()) {
        served.push_back(slowLinkSite.get());
        EXPECT_GE(served.back(), 40) << linesNaming("127.0.1.2");
    }
    served.push_back(siteServed(sitePort, QStringLiteral("127.0.2.1"), 40, 0));
    EXPECT_GE(served.back(), 38) << linesNaming("127.0.2.1");
    ASSERT_TRUE(m_server.isRunning());

    for (const auto& flood : floods)
        flood->stop();
    if (tlsFlood)
        tlsFlood->stop();
    const DescriptorSampler::Held sampled = descriptors.stop();
    const long limit = ServerProcess::serviceOpenFileLimit;
    // The reserve line as the README gives it: a quarter of the limit (at most 256) kept free.
    const long line = limit - std::min(limit / 4, 256L);
    // A flood that fills the room holds the process where the ports stop, 33 descriptors short of
    // the line: beside busy loops on two cores the median of the samples was 736-740 in every
    // such row, while each descriptor the reserve lost would add one (a reserve 16 smaller: 755).
    // The peak passes the line by what the requests read at once take before the connections that
    // gave way for them are closed (HTTP and the database may take from the reserve meanwhile):
    // up to 17 over it beside busy loops with the sites' 45 requests at once; peers that took the
    // reserve would take hundreds.
    constexpr long portsStopShort = 33;
    EXPECT_LE(sampled.median, line - portsStopShort + 12);
    EXPECT_LE(sampled.peak, line + 48);
    EXPECT_FALSE(log().contains(QStringLiteral("cannot accept a connection")));
    // Failures and refusals go through their throttled counts: a line a second for each kind, and
    // the count of those held back.
    EXPECT_LE(mostLinesOfAKindInASecond(log()), 3);
    // Idle task threads end after a few seconds and give their descriptors back.
    const QDeadlineTimer deadline(30000);
    int afterFlood = m_server.openDescriptors();
    while (afterFlood > atStart + 16 && !deadline.hasExpired()) {
        QThread::msleep(200);
        afterFlood = m_server.openDescriptors();
    }
    int threadsAfterFlood = threadCount(pid);
    while (threadsAfterFlood > threadsAtStart + 4 && !deadline.hasExpired()) {
        QThread::msleep(200);
        threadsAfterFlood = threadCount(pid);
    }
    std::cout << GetParam().name << ": echoes, then sites served";
    for (const int each : served)
        std::cout << " " << each;
    std::cout << "; descriptors at start " << atStart << ", during the flood " << duringFlood << " (at most "
              << sampled.peak << ", a median " << sampled.median << "), after it " << afterFlood << "; threads "
              << threadsAtStart << ", " << threadsDuringFlood << ", " << threadsAfterFlood
              << "; echoes from the accept/connect, ms: " << echoTimes.join(QStringLiteral(" | ")).toStdString()
              << std::endl;
    EXPECT_LE(afterFlood, atStart + 16);
    EXPECT_LE(threadsAfterFlood, threadsAtStart + 4);
    EXPECT_TRUE(m_server.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Floods, DescriptorLimitTest, testing::ValuesIn(fileLimitFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
// Suites of their own, run beside the others.
INSTANTIATE_TEST_SUITE_P(FloodsFromManyAddresses, DescriptorLimitTest, testing::ValuesIn(manyAddressFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(TricklingFloods, DescriptorLimitTest, testing::ValuesIn(tricklingFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FloodsBesideSiteHabits, DescriptorLimitTest, testing::ValuesIn(floodsBesideSiteHabits),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(BurstingFloods, DescriptorLimitTest, testing::ValuesIn(burstingFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(PacedAndEndingFloods, DescriptorLimitTest, testing::ValuesIn(pacedAndEndingFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(RejectedFloods, DescriptorLimitTest, testing::ValuesIn(rejectedFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(TlsFloods, DescriptorLimitTest, testing::ValuesIn(tlsFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(RecordClearingFloods, DescriptorLimitTest, testing::ValuesIn(recordClearingFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
