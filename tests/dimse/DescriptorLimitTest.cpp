#include "DcmtkTool.h"
#include "SilentConnectionFlood.h"

#include "settings/HttpServiceSettings.h"
#include "settings/LoggingSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

const QString ownTitle = QStringLiteral("PACS_TEST");

// The server process on a test database of its own, with its store and worklist ports; it logs
// into its default log folder only.
class DescriptorLimitTest : public testing::Test {
protected:
    void setSetting(const QString& key, const QVariant& value) const
    {
        m_db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value.toString()});
    }

    QString log() const { return ServerProcess::readLogs(m_server.defaultLogFolder()); }

    TestDatabase m_db{SqlDialect::Postgres};
    QTemporaryDir m_sandbox;
    ServerProcess m_server{m_sandbox.path()};
};

}  // namespace

// Started with 1,024 descriptors at most, the server meets silent connections from six addresses
// on each of two ports, each address keeping its share (50) waiting, each in a task whose thread
// holds a descriptor too: more than the descriptors allow. It closes newcomers at accept once it
// nears the limit, stays up, serves a real peer on each port while the flood lasts, and has its
// descriptors back once the flood is over.
TEST_F(DescriptorLimitTest, SilentFloodsAtAServicesOpenFileLimitLeaveTheServerServing)
{
    ASSERT_TRUE(SilentConnectionFlood::allowOpenFiles(4096));
    const quint16 ports[] = {freeTcpPort(), freeTcpPort()};
    setSetting(LoggingSettings::dirPathKey, m_server.defaultLogFolder());
    setSetting(ServicesSettings::aeTitleKey, ownTitle);
    setSetting(ServicesSettings::acceptUnknownKey, true);
    setSetting(ServicesSettings::temporaryFolderKey, m_sandbox.filePath(QStringLiteral("incoming")));
    setSetting(ServicesSettings::storeServiceUnsecureEnabledKey, true);
    setSetting(ServicesSettings::storeServiceUnsecurePortKey, ports[0]);
    setSetting(ServicesSettings::mwlServiceUnsecureEnabledKey, true);
    setSetting(ServicesSettings::mwlServiceUnsecurePortKey, ports[1]);
    setSetting(HttpServiceSettings::httpPortKey, freeTcpPort());
    m_server.setOpenFileLimit(ServerProcess::serviceOpenFileLimit);
    m_server.discardConsole();
    m_server.start();
    for (const quint16 port : ports)
        ASSERT_TRUE(waitUntilPortTaken(port, 30000)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Open file limit: %1").arg(ServerProcess::serviceOpenFileLimit)));
    const int atStart = m_server.openDescriptors();

    std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
    for (const quint16 port : ports) {
        for (int address = 2; address < 8; ++address)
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
    for (const quint16 port : ports) {
        const ToolResult echo
            = runTool(QStringLiteral("echoscu"), echoArguments(QStringLiteral("MODALITY"), ownTitle, port));
        EXPECT_EQ(echo.exitCode, 0) << port << ": " << echo.output.toStdString();
    }
    EXPECT_TRUE(log().contains(nearLimit));

    for (const auto& flood : floods)
        flood->stop();
    // Idle task threads end after a few seconds and give their descriptors back.
    const QDeadlineTimer deadline(30000);
    int afterFlood = m_server.openDescriptors();
    while (afterFlood > atStart + 16 && !deadline.hasExpired()) {
        QThread::msleep(200);
        afterFlood = m_server.openDescriptors();
    }
    std::cout << "descriptors at start " << atStart << ", during the flood " << duringFlood << ", after it "
              << afterFlood << std::endl;
    EXPECT_LE(afterFlood, atStart + 16);
    EXPECT_TRUE(m_server.isRunning());
}
