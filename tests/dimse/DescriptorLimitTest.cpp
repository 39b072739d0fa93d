#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "ServerAtFileLimit.h"
#include "SilentConnectionFlood.h"

#include "settings/HttpServiceSettings.h"
#include "support/FreePort.h"
#include "support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

int threadCount(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A site whose connections send their association request a while after they connect: how many
// of them were accepted.
int slowSiteServed(quint16 port, const QString& from, int connections, unsigned long delayMs)
{
    std::vector<std::unique_ptr<QTcpSocket>> site;
    for (int connection = 0; connection < connections; ++connection)
        site.push_back(connectTo(port, QHostAddress(from)));
    QThread::msleep(delayMs);
    for (const auto& socket : site)
        socket->write(rawAssociationRequest(16384));
    int served = 0;
    for (const auto& socket : site) {
        if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(10000))
            served += socket->peek(1) == QByteArray(1, '\x02') ? 1 : 0;
    }
    return served;
}

using DescriptorLimitTest = ServerAtFileLimit;

}  // namespace

// Started with 1,024 descriptors at most, the server meets silent connections from eight addresses
// on each of two ports, each address keeping its share (50) waiting and reconnecting at once when
// closed: more than the descriptors allow. It closes newcomers at accept once it nears the limit,
// stays up, serves a real peer on each port again and again while the flood lasts, and a site whose
// requests come 1.5 s after its connects (no flood connection is closed to make room for one of
// theirs), and has its descriptors and threads back once the flood is over.
TEST_F(DescriptorLimitTest, SilentFloodsAtAServicesOpenFileLimitLeaveTheServerServing)
{
    ASSERT_TRUE(SilentConnectionFlood::allowOpenFiles(4096));
    const quint16 ports[] = {freeTcpPort(), freeTcpPort()};
    setDicomPorts(ports[0], ports[1]);
    setSetting(HttpServiceSettings::httpPortKey, freeTcpPort());
    startAtServiceLimit();
    for (const quint16 port : ports)
        ASSERT_TRUE(waitUntilPortTaken(port, 30000)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Open file limit: %1").arg(ServerProcess::serviceOpenFileLimit)));
    const qint64 pid = m_server.processId();
    const int atStart = m_server.openDescriptors();
    const int threadsAtStart = threadCount(pid);

    std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
    for (const quint16 port : ports) {
        for (int address = 2; address < 10; ++address)
            floods.push_back(
                std::make_unique<SilentConnectionFlood>(port, QStringLiteral("127.0.0.%1").arg(address), 100));
    }
    const QString nearLimit = QStringLiteral("closed: the process nears its limit of  %1  open files")
                                  .arg(ServerProcess::serviceOpenFileLimit);
    const QDeadlineTimer filled(20000);
    while (!filled.hasExpired() && !log().contains(nearLimit))
        QThread::msleep(100);
    ASSERT_TRUE(m_server.isRunning());
    const int duringFlood = m_server.openDescriptors();
    const int threadsDuringFlood = threadCount(pid);
    for (const quint16 port : ports)
        EXPECT_GE(echoesAnswered(echoArguments(QStringLiteral("MODALITY"), ownTitle, port), 10), 8) << port;
    EXPECT_EQ(slowSiteServed(ports[0], QStringLiteral("127.0.1.1"), 15, 1500), 15);
    EXPECT_TRUE(log().contains(nearLimit));
    ASSERT_TRUE(m_server.isRunning());

    for (const auto& flood : floods)
        flood->stop();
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
    std::cout << "descriptors at start " << atStart << ", during the flood " << duringFlood << ", after it "
              << afterFlood << "; threads " << threadsAtStart << ", " << threadsDuringFlood << ", " << threadsAfterFlood
              << std::endl;
    EXPECT_LE(afterFlood, atStart + 16);
    EXPECT_LE(threadsAfterFlood, threadsAtStart + 4);
    EXPECT_TRUE(m_server.isRunning());
}
