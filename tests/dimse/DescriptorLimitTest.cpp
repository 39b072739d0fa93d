#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "ServerAtFileLimit.h"
#include "SilentConnectionFlood.h"

#include "core/WaitingSockets.h"
#include "settings/HttpServiceSettings.h"
#include "support/FreePort.h"
#include "support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

namespace {

int threadCount(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A site whose connections, all from one address, each send their association request a while
// after their connect (at once for a delay of 0): how many of them were accepted. The answers are
// awaited together, as long as a machine at full load could take.
int siteServed(quint16 port, const QString& from, int connections, qint64 delayMs)
{
    std::vector<std::unique_ptr<QTcpSocket>> site;
    std::vector<QDeadlineTimer> due;
    for (int connection = 0; connection < connections; ++connection) {
        site.push_back(connectTo(port, QHostAddress(from)));
        due.emplace_back(delayMs);
    }
    for (std::size_t each = 0; each < site.size(); ++each) {
        QThread::msleep(static_cast<unsigned long>(due[each].remainingTime()));
        site[each]->write(rawAssociationRequest(16384));
        site[each]->flush();
    }
    int served = 0;
    const QDeadlineTimer answered(60000);
    for (const auto& socket : site) {
        if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(std::max<qint64>(1, answered.remainingTime())))
            served += socket->peek(1) == QByteArray(1, '\x02') ? 1 : 0;
    }
    return served;
}

// Flood addresses apart from the real peers' (127.0.0.1) and the sites' (127.0.1.1, 127.0.2.1).
QStringList floodAddresses(int count)
{
    QStringList addresses;
    for (int index = 0; index < count; ++index)
        addresses << QStringLiteral("127.0.%1.%2").arg(3 + index / 200).arg(1 + index % 200);
    return addresses;
}

// Silent connections beyond what the descriptors allow, on a server started with 1,024.
struct FileLimitFlood {
    const char* name;
    // Opened once from 300 addresses (four each) on the store port alone and held; otherwise
    // eight addresses on both ports each keep their share waiting, reconnecting at once when closed.
    bool held;
};

void PrintTo(const FileLimitFlood& flood, std::ostream* out)
{
    *out << flood.name;
}

const FileLimitFlood fileLimitFloods[] = {
    {"HeldOnTheStorePort", true},
    {"ReconnectingOnBothPorts", false},
};

class DescriptorLimitTest : public ServerAtFileLimit, public testing::WithParamInterface<FileLimitFlood> {
protected:
    // The last lines of the log that name the address, to tell why its connections were not served.
    std::string linesNaming(const char* address) const
    {
        const QStringList lines = log().split(QLatin1Char('\n')).filter(QLatin1String(address));
        return lines.mid(std::max(0, int(lines.size()) - 20)).join(QLatin1Char('\n')).toStdString();
    }

    std::vector<std::unique_ptr<SilentConnectionFlood>> startFlood(const quint16 (&ports)[2]) const
    {
        std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
        if (GetParam().held) {
            floods.push_back(std::make_unique<SilentConnectionFlood>(ports[0], floodAddresses(300), 4));
            return floods;
        }
        for (const quint16 port : ports) {
            for (const QString& address : floodAddresses(8))
                floods.push_back(std::make_unique<SilentConnectionFlood>(port, address, 100));
        }
        return floods;
    }
};

}  // namespace

// Started with 1,024 descriptors at most, the server meets silent connections beyond what its
// descriptors allow. It closes newcomers at accept once it nears the limit and stays up. Meanwhile
// the waiting room, one for the whole process, makes room for the peers that speak: a real peer on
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
    startAtServiceLimit();
    for (const quint16 port : {ports[0], ports[1], httpPort})
        ASSERT_TRUE(waitUntilPortTaken(port, 30000)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Open file limit: %1").arg(ServerProcess::serviceOpenFileLimit)));
    const qint64 pid = m_server.processId();
    const int atStart = m_server.openDescriptors();
    const int threadsAtStart = threadCount(pid);

    std::vector<std::unique_ptr<SilentConnectionFlood>> floods = startFlood(ports);
    const QString nearLimit = QStringLiteral("closed: the process nears its limit of  %1  open files")
                                  .arg(ServerProcess::serviceOpenFileLimit);
    // Full once newcomers are closed at accept, or let in only in the place of others.
    const auto full = [this, &nearLimit] {
        const QString text = log();
        return text.contains(nearLimit) || text.contains(QStringLiteral("to make room for one from"));
    };
    const QDeadlineTimer filled(60000);
    while (!filled.hasExpired() && (!full() || (GetParam().held && !floods.front()->holding())))
        QThread::msleep(100);
    ASSERT_TRUE(full());
    // Peers that hold their silence that long give way to anyone.
    if (GetParam().held)
        QThread::sleep(WaitingSockets::longSilence.count());
    ASSERT_TRUE(m_server.isRunning());
    const int duringFlood = m_server.openDescriptors();
    const int threadsDuringFlood = threadCount(pid);

    const QString about = QStringLiteral("http://127.0.0.1:%1/v2/about").arg(httpPort);
    for (int request = 0; request < 10; ++request) {
        const int status = curlStatus({about});
        EXPECT_TRUE(status != 0 && status != 503) << request << ": " << status;
    }
    for (const quint16 port : ports)
        EXPECT_GE(echoesAnswered(echoArguments(QStringLiteral("MODALITY"), ownTitle, port), 10), 8) << port;
    EXPECT_GE(siteServed(ports[0], QStringLiteral("127.0.1.1"), 45, 1500), 40) << linesNaming("127.0.1.1");
    EXPECT_GE(siteServed(ports[0], QStringLiteral("127.0.2.1"), 40, 0), 38) << linesNaming("127.0.2.1");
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
    std::cout << GetParam().name << ": descriptors at start " << atStart << ", during the flood " << duringFlood
              << ", after it " << afterFlood << "; threads " << threadsAtStart << ", " << threadsDuringFlood << ", "
              << threadsAfterFlood << std::endl;
    EXPECT_LE(afterFlood, atStart + 16);
    EXPECT_LE(threadsAfterFlood, threadsAtStart + 4);
    EXPECT_TRUE(m_server.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Floods, DescriptorLimitTest, testing::ValuesIn(fileLimitFloods),
                         [](const testing::TestParamInfo<FileLimitFlood>& info) { return info.param.name; });
