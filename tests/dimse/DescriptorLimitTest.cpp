#include "DcmtkTool.h"
#include "SilentConnectionFlood.h"

#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include <dirent.h>

namespace {

// The open-file limit many services are started with, soft and hard.
constexpr int serviceOpenFileLimit = 1024;
const QString ownTitle = QStringLiteral("PACS_TEST");

// Descriptors the process holds now; -1 when it is gone.
int openDescriptors(qint64 pid)
{
    DIR* folder = ::opendir(QStringLiteral("/proc/%1/fd").arg(pid).toLocal8Bit().constData());
    if (folder == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    return count;
}

// The server process on a test database of its own, with its store and worklist ports.
class DescriptorLimitTest : public testing::Test {
protected:
    void setSetting(const QString& key, const QVariant& value) const
    {
        m_db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value.toString()});
    }

    TestDatabase m_db{SqlDialect::Postgres};
    QTemporaryDir m_sandbox;
    ServerProcess m_server{m_sandbox.path()};
};

}  // namespace

// Started with 1,024 descriptors at most, the server meets silent connections from six addresses
// on each of two ports, each address keeping its share (50) waiting: more than the descriptors
// allow. It closes newcomers at accept once it nears the limit, stays up, serves a real peer on each
// port while the flood lasts, and has its descriptors back once the flood is over.
TEST_F(DescriptorLimitTest, SilentFloodsAtAServicesOpenFileLimitLeaveTheServerServing)
{
    ASSERT_TRUE(SilentConnectionFlood::allowOpenFiles(4096));
    const quint16 ports[] = {freeTcpPort(), freeTcpPort()};
    setSetting(ServicesSettings::aeTitleKey, ownTitle);
    setSetting(ServicesSettings::acceptUnknownKey, true);
    setSetting(ServicesSettings::temporaryFolderKey, m_sandbox.filePath(QStringLiteral("incoming")));
    setSetting(ServicesSettings::storeServiceUnsecureEnabledKey, true);
    setSetting(ServicesSettings::storeServiceUnsecurePortKey, ports[0]);
    setSetting(ServicesSettings::mwlServiceUnsecureEnabledKey, true);
    setSetting(ServicesSettings::mwlServiceUnsecurePortKey, ports[1]);
    setSetting(HttpServiceSettings::httpPortKey, freeTcpPort());
    m_server.setOpenFileLimit(serviceOpenFileLimit);
    m_server.start();
    // The store service starts after the worklist service.
    ASSERT_TRUE(m_server.waitForOutput(
        QStringLiteral("Successfully started service class StoreService on port %1").arg(ports[0])))
        << m_server.output().toStdString();
    EXPECT_TRUE(m_server.output().contains(QStringLiteral("Open file limit: %1").arg(serviceOpenFileLimit)));
    const qint64 pid = m_server.processId();
    const int atStart = openDescriptors(pid);

    std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
    for (const quint16 port : ports) {
        for (int address = 2; address < 8; ++address)
            floods.push_back(
                std::make_unique<SilentConnectionFlood>(port, QStringLiteral("127.0.0.%1").arg(address), 100));
    }
    // Each address has had a connection closed: it holds its share, or the server its limit.
    const QDeadlineTimer filled(20000);
    while (!filled.hasExpired()
           && !std::all_of(floods.begin(), floods.end(), [](const auto& flood) { return flood->closedByServer() > 0; }))
        QThread::msleep(50);
    ASSERT_TRUE(m_server.isRunning()) << m_server.output().right(2000).toStdString();
    const int duringFlood = openDescriptors(pid);
    for (const quint16 port : ports) {
        const ToolResult echo
            = runTool(QStringLiteral("echoscu"), echoArguments(QStringLiteral("MODALITY"), ownTitle, port));
        EXPECT_EQ(echo.exitCode, 0) << port << ": " << echo.output.toStdString();
    }
    EXPECT_TRUE(m_server.output().contains(
        QStringLiteral("closed: the process nears its limit of  %1  open files").arg(serviceOpenFileLimit)));

    for (const auto& flood : floods)
        flood->stop();
    const QDeadlineTimer deadline(30000);
    int afterFlood = openDescriptors(pid);
    while (afterFlood > atStart + 16 && !deadline.hasExpired()) {
        QThread::msleep(200);
        afterFlood = openDescriptors(pid);
    }
    std::cout << "descriptors at start " << atStart << ", during the flood " << duringFlood << ", after it "
              << afterFlood << std::endl;
    EXPECT_LE(afterFlood, atStart + 16);
    EXPECT_TRUE(m_server.isRunning());
    EXPECT_FALSE(m_server.output().contains(QStringLiteral("GLib-ERROR")));
}
