/*
 * Drives PACSServicesStarter with a fake service that records each call in a StarterProbe owned by
 * the test, so the counts can still be read after the starter has destroyed the service. The
 * probe's outcome, set before startService, decides whether startListener returns true, returns
 * false or throws. The tests follow a service through port check, construction, listening, end of
 * accepting, stop and destruction, and compare the lines caught by LogCapture. Services sharing a
 * probe add to the same counters, which makes the order across two services visible.
 */
#include "app/PACSServicesStarter.h"
#include "app/ServerServices.h"
#include "core/ProcessStop.h"
#include "http/ListeningSocket.h"
#include "support/LogCapture.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <thread>

// What one service instance went through, shared with the test.
struct StarterProbe {
    enum class Outcome { Listens, Fails, Throws };
    Outcome outcome = Outcome::Listens;
    int constructed = 0;
    int stoppedAccepting = 0;
    int stopped = 0;
    int destroyed = 0;
    // Services that had stopped accepting when the first stop waited for its work.
    int stoppedAcceptingAtFirstStop = -1;
    unsigned int listenedOn = 0;
    // Services stopped when the first was destroyed.
    int stoppedAtFirstEnd = -1;
};

// Keeps only a reference, so the probe must outlive the service. The log lines expected below
// contain this class name and change with it.
class StarterTestService : public IService {
public:
    explicit StarterTestService(StarterProbe& probe) : m_probe(probe) { ++m_probe.constructed; }
    ~StarterTestService() override
    {
        // Only the first destruction takes the snapshot. With two services it is 2 if both were
        // stopped before either was destroyed, and 1 if each was stopped and destroyed in turn.
        if (m_probe.destroyed++ == 0)
            m_probe.stoppedAtFirstEnd = m_probe.stopped;
    }

    bool startListener(unsigned int port) override
    {
        // Recorded before the outcome is acted on, so the port is known even when the start fails
        // or throws.
        m_probe.listenedOn = port;
        if (m_probe.outcome == StarterProbe::Outcome::Throws)
            throw std::runtime_error("no sockets left");
        return m_probe.outcome == StarterProbe::Outcome::Listens;
    }
    void stopAccepting() override { ++m_probe.stoppedAccepting; }
    void stop() override
    {
        if (m_probe.stopped++ == 0)
            m_probe.stoppedAcceptingAtFirstStop = m_probe.stoppedAccepting;
    }

private:
    StarterProbe& m_probe;
};

namespace {

quint16 freePort()
{
    QTcpServer server;
    // Port 0 makes the system pick an unused port; the local server releases it on return, so that
    // the starter can find it free.
    server.listen(QHostAddress::AnyIPv4, 0);
    return server.serverPort();
}

class PACSServicesStarterTest : public testing::Test {
protected:
    // Tests that have already stopped everything get a second stopAllServices here, which must
    // then find nothing left to stop.
    void TearDown() override { m_starter.stopAllServices(); }

    // Two services of the probe, listening.
    void startTwoServices()
    {
        m_starter.startService<StarterTestService>(true, freePort(), m_probe);
        m_starter.startService<StarterTestService>(true, freePort(), m_probe);
    }

    // Members are destroyed in reverse order: the starter goes before the ServerServices it was
    // built with, and both go before the probe.
    LogCapture m_log;
    StarterProbe m_probe;
    ServerServices m_services;
    PACSServicesStarter m_starter{m_services};
};

struct OutcomeCase {
    const char* name;
    StarterProbe::Outcome outcome;
    QString line;  // "%1" is the port
    bool kept;
};

void PrintTo(const OutcomeCase& outcome, std::ostream* out)
{
    *out << outcome.name;
}

class StartOutcomeTest : public PACSServicesStarterTest, public testing::WithParamInterface<OutcomeCase> { };

}  // namespace

TEST_P(StartOutcomeTest, LogsAndKeepsOnlyListeningServices)
{
    m_probe.outcome = GetParam().outcome;
    const quint16 port = freePort();
    m_starter.startService<StarterTestService>(true, port, m_probe);
    EXPECT_EQ(m_probe.listenedOn, port);
    // The line for Throws has no "%1", so arg leaves its text unchanged.
    EXPECT_TRUE(m_log.contains(GetParam().line.arg(port))) << m_log.lines().join('\n').toStdString();
    // A service that does not listen is destroyed within startService and never stopped: destroyed
    // is already 1 here and stopped is still 0 after stopAllServices.
    EXPECT_EQ(m_probe.destroyed, GetParam().kept ? 0 : 1);

    m_starter.stopAllServices();
    EXPECT_EQ(m_probe.stopped, GetParam().kept ? 1 : 0);
    EXPECT_EQ(m_probe.destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartOutcomeTest,
    testing::Values(
        OutcomeCase{"Listens", StarterProbe::Outcome::Listens,
                    QStringLiteral("[INFO] Main: Successfully started service class StarterTestService on port %1"),
                    true},
        OutcomeCase{"Fails", StarterProbe::Outcome::Fails,
                    QStringLiteral("[ERROR] Main: Failed to start service class StarterTestService on port %1"), false},
        OutcomeCase{
            "Throws", StarterProbe::Outcome::Throws,
            QStringLiteral("[ERROR] Main: Exception while starting service class StarterTestService:no sockets left"),
            false}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(PACSServicesStarterTest, BusyPortKeepsTheServiceFromStarting)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = holder.serverPort();

    m_starter.startService<StarterTestService>(true, port, m_probe);

    EXPECT_EQ(m_probe.constructed, 0);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[INFO] Main: Port %1 cannot be used: ").arg(port)));
    const QStringList refused = m_log.lines().filter(
        QStringLiteral(" Port: %1 is not valid. Service class StarterTestService won't be started").arg(port));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused.first().contains(QStringLiteral("[INFO] Main: ")));
    EXPECT_TRUE(refused.first().contains(QStringLiteral("startService")));
}

TEST_F(PACSServicesStarterTest, APortLetGoWithinTheRetryIsUsed)
{
    const quint16 port = freePort();
    QString error;
    const int holder = Http::ListeningSocket::open(QHostAddress::AnyIPv4, port, error, 0);
    ASSERT_GE(holder, 0) << error.toStdString();
    // startService blocks the test thread while it retries, so another thread has to close the
    // descriptor, 700 ms later.
    std::thread release([holder] {
        QThread::msleep(700);
        ::close(holder);
    });
    m_starter.startService<StarterTestService>(true, port, m_probe);
    release.join();
    EXPECT_EQ(m_probe.constructed, 1);
    EXPECT_EQ(m_probe.listenedOn, port);
}

// A service's stop and its end wait for its work (its associations, its busy workers): by then every
// port of every service has stopped accepting.
TEST_F(PACSServicesStarterTest, EveryServiceStopsAcceptingBeforeAnyWaitsForItsWork)
{
    startTwoServices();
    ASSERT_EQ(m_probe.constructed, 2);
    m_starter.stopAllServices();
    EXPECT_EQ(m_probe.stoppedAcceptingAtFirstStop, 2);
    EXPECT_EQ(m_probe.stoppedAtFirstEnd, 2);
    EXPECT_EQ(m_probe.destroyed, 2);
}

// A stop begins on the thread that takes the signal: every service stops accepting there, once, and
// the stop that follows on the starter's thread finds it done; a service kept later stops at once.
TEST_F(PACSServicesStarterTest, AStopBegunOnAnotherThreadStopsEveryServiceAcceptingOnce)
{
    startTwoServices();
    std::thread signalled([this] { m_starter.beginStop(); });
    signalled.join();
    EXPECT_TRUE(ProcessStop::begun());
    EXPECT_EQ(m_probe.stoppedAccepting, 2);
    // beginStop ends accepting only; stop, which waits for work, is left to stopAllServices.
    EXPECT_EQ(m_probe.stopped, 0);

    // This probe lives in the test body and is gone before TearDown, so stopAllServices must
    // destroy its service within the test.
    StarterProbe later;
    m_starter.startService<StarterTestService>(true, freePort(), later);
    EXPECT_EQ(later.stoppedAccepting, 1);
    m_starter.stopAllServices();
    EXPECT_EQ(m_probe.stoppedAccepting, 2);
    EXPECT_EQ(m_probe.stopped, 2);
    EXPECT_EQ(later.stopped, 1);
    // The begun stop is state of the process, not of the starter, so it is cleared for the tests
    // that follow.
    ProcessStop::resume();
}

TEST_F(PACSServicesStarterTest, DisabledServiceIsNeitherBuiltNorLogged)
{
    const int linesBefore = m_log.lines().size();
    m_starter.startService<StarterTestService>(false, freePort(), m_probe);
    EXPECT_EQ(m_probe.constructed, 0);
    EXPECT_EQ(m_log.lines().size(), linesBefore);
}

TEST_F(PACSServicesStarterTest, PortZeroAlwaysPassesThePortTest)
{
    EXPECT_TRUE(PACSServicesStarter::isPortFree(0));
}
