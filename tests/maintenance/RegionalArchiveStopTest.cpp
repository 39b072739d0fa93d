#include "MaintenanceServer.h"

#include "dimse/DcmtkTool.h"

#include "support/HangingListener.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Far below what a stop used to wait for: the association time-out and the connect time-out (both
// 30 s here).
constexpr qint64 promptStopMs = 5000;
const QString regionalArchiveStopTestSeries = QStringLiteral("1.2.826.0.1.3680043.9.7.1.1");

// A server process whose regional archive never answers, stopped while its work waits on it.
class RegionalArchiveStopTest : public MaintenanceServer {
protected:
    void SetUp() override
    {
        MaintenanceServer::SetUp();
        // Takes every connection and never reads a byte.
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    }

    void pointRegionalArchiveAt(quint16 port) const
    {
        setSetting(QStringLiteral("regional_pacs/enabled"), QStringLiteral("true"));
        setSetting(QStringLiteral("regional_pacs/ae_title"), QStringLiteral("UPSTREAM"));
        setSetting(QStringLiteral("regional_pacs/address"), QStringLiteral("127.0.0.1"));
        setSetting(QStringLiteral("regional_pacs/port"), QString::number(port));
        setSetting(QStringLiteral("regional_pacs/tcp_connection_timeout"), QStringLiteral("30000"));
        setSetting(QStringLiteral("regional_pacs/dcm_connection_timeout"), QStringLiteral("30000"));
    }

    bool silentArchiveConnected()
    {
        return waitUntil([this] { return silent.hasPendingConnections(); });
    }

    // A series stored and then uploaded to the archive at the port, until the upload waits on it.
    void uploadUntil(quint16 archivePort, const std::function<bool()>& waiting)
    {
        pointRegionalArchiveAt(archivePort);
        scheduleAllWeek(ScheduleItem::TaskType::Upload);
        ASSERT_NO_FATAL_FAILURE(startServer(true));
        ASSERT_NO_FATAL_FAILURE(store({{QStringLiteral("1.2.826.0.1.3680043.9.7.1"), regionalArchiveStopTestSeries,
                                        QStringLiteral("1.2.826.0.1.3680043.9.7.1.1.1")}}));
        ASSERT_TRUE(waiting()) << server->output().toStdString();
    }

    void expectPromptCleanStop() const
    {
        QElapsedTimer clock;
        clock.start();
        ASSERT_NO_FATAL_FAILURE(stopCleanly());
        EXPECT_LT(clock.elapsed(), promptStopMs);
    }

    // Never tried, as far as the next upload batch can tell.
    void expectUploadLeftForTheNextRun() const
    {
        EXPECT_EQ(count(QStringLiteral("SELECT UPLOADED FROM SERIES_STATUSES WHERE SERIES_ID = ?"),
                        {seriesId(regionalArchiveStopTestSeries)}),
                  0)
            << server->output().toStdString();
    }

    QTcpServer silent;
};

}  // namespace

TEST_P(RegionalArchiveStopTest, AForwardedFindWaitingOnASilentArchiveEndsWithTheStop)
{
    pointRegionalArchiveAt(silent.serverPort());
    setSetting(QStringLiteral("regional_pacs/extended_search_enabled"), QStringLiteral("true"));
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ToolBatch find;
    find.start(QStringLiteral("findscu"),
               storeServicePeer() << QStringLiteral("-S") << QStringLiteral("-k")
                                  << QStringLiteral("QueryRetrieveLevel=STUDY") << QStringLiteral("-k")
                                  << QStringLiteral("StudyInstanceUID"));
    ASSERT_TRUE(silentArchiveConnected()) << server->output().toStdString();

    ASSERT_NO_FATAL_FAILURE(expectPromptCleanStop());
    EXPECT_TRUE(find.waitForAll(promptStopMs).front().finished);
}

TEST_P(RegionalArchiveStopTest, AnUploadWaitingOnASilentArchiveEndsWithTheStopAndIsTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(uploadUntil(silent.serverPort(), [this] { return silentArchiveConnected(); }));

    ASSERT_NO_FATAL_FAILURE(expectPromptCleanStop());
    expectUploadLeftForTheNextRun();
}

// An archive behind a firewall that drops its packets: the stop comes during the TCP connect.
TEST_P(RegionalArchiveStopTest, AnUploadConnectingToABlackholedAddressEndsWithTheStopAndIsTriedAgain)
{
    HangingListener blackholed;
    ASSERT_TRUE(blackholed.hanging());
    ASSERT_NO_FATAL_FAILURE(uploadUntil(
        blackholed.port(), [&blackholed] { return waitUntil([&] { return blackholed.waitingConnects() > 0; }); }));

    ASSERT_NO_FATAL_FAILURE(expectPromptCleanStop());
    expectUploadLeftForTheNextRun();
}

INSTANTIATE_FOR_BOTH_DIALECTS(RegionalArchiveStopTest);
