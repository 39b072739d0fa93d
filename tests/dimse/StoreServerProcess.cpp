/*
 * Starts the server as a process of its own on a fresh test database, and stops it again with a
 * signal. Configuration passes through the database: start() writes settings, storage and peer as
 * rows, launches the process and returns once the store port is open. stopInOrder() and logs()
 * rely on the process and folder that start() has set, so it has to come first.
 */
#include "StoreServerProcess.h"

#include "settings/HttpServiceSettings.h"
#include "settings/LoggingSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>

void StoreServerProcess::start(SqlDialect dialect, const QString& folder, const QString& ownTitle, const Peer& peer,
                               const QList<QPair<QString, QString>>& settings)
{
    // A server from an earlier start() goes before its database is replaced.
    m_process.reset();
    m_db = std::make_unique<TestDatabase>(dialect);
    m_folder = folder;
    m_storePort = freeTcpPort();
    const QString storage = QDir(folder).filePath(QStringLiteral("store"));
    ASSERT_TRUE(QDir().mkpath(storage));
    QList<QPair<QString, QString>> rows{
        {LoggingSettings::logLevelKey, QStringLiteral("INFO")},
        {LoggingSettings::dirPathKey, QDir(folder).filePath(QStringLiteral("logs"))},
        {HttpServiceSettings::httpPortKey, QString::number(freeTcpPort())},
        {ServicesSettings::temporaryFolderKey, QDir(folder).filePath(QStringLiteral("tmp"))},
        {ServicesSettings::aeTitleKey, ownTitle},
        {ServicesSettings::storeServiceUnsecureEnabledKey, QStringLiteral("true")},
        {ServicesSettings::storeServiceUnsecurePortKey, QString::number(m_storePort)},
    };
    // Added before the rows are written, so the caller's settings are in place when the server
    // starts.
    rows << settings;
    for (const auto& row : rows)
        m_db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {row.first, row.second});
    m_db->exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
               {storage, 1000000});
    m_db->exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) "
                              "VALUES (?, 'test peer', '127.0.0.1', ?, ?, 1)"),
               {peer.title, peer.port, peer.rights});
    // Launched only now, because the rows above have to exist when the server reads its
    // configuration.
    m_process = std::make_unique<ServerProcess>(QDir(folder).filePath(QStringLiteral("sandbox")));
    m_process->start();
    ASSERT_TRUE(m_process->waitForOutput(
        QStringLiteral("Successfully started service class StoreService on port %1").arg(m_storePort)))
        << m_process->output().toStdString();
    // The listener opens the port on a thread of its own, just after that line.
    ASSERT_TRUE(waitUntilPortTaken(m_storePort));
}

// The limit is checked after the process has exited and does not shorten the wait. A normal exit
// with code 0 shows that SIGTERM was handled, as a process killed by the signal would not report
// one.
void StoreServerProcess::stopInOrder(int withinMs) const
{
    QElapsedTimer stop;
    stop.start();
    m_process->sendSignal(SIGTERM);
    ASSERT_TRUE(m_process->waitForExit()) << logs().toStdString();
    EXPECT_LT(stop.elapsed(), withinMs);
    EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process->exitCode(), 0);
    EXPECT_TRUE(m_process->output().contains(QStringLiteral("Shutting down the server")));
}

QString StoreServerProcess::logs() const
{
    // Has to name the same folder as the log path setting written in start().
    return ServerProcess::readLogs(QDir(m_folder).filePath(QStringLiteral("logs")));
}
