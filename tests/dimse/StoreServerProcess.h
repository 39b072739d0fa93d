#pragma once

#include "support/ServerProcess.h"
#include "support/SqlDialect.h"
#include "support/TestDatabase.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// The server process with its store service on a fresh database of either server, in a folder of
// its own (logs, temporary files, storage), for one known peer of the test. Killed when it
// outlives the test.
class StoreServerProcess {
public:
    // The test's peer as the server knows it.
    struct Peer {
        QString title;
        quint16 port = 0;
        int rights = 0;
    };

    // Ends a server started before, then starts one; `settings` are further SETTINGS rows. Use
    // inside ASSERT_NO_FATAL_FAILURE.
    void start(SqlDialect dialect, const QString& folder, const QString& ownTitle, const Peer& peer,
               const QList<QPair<QString, QString>>& settings = {});
    // SIGTERM, and the process must end in order (exit code 0 after "Shutting down the server")
    // within the time. Use inside ASSERT_NO_FATAL_FAILURE.
    void stopInOrder(int withinMs) const;

    ServerProcess& process() const { return *m_process; }
    quint16 storePort() const { return m_storePort; }
    // The text of its log files.
    QString logs() const;

private:
    // Declared first, so that the process ends before its database goes.
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<ServerProcess> m_process;
    QString m_folder;
    quint16 m_storePort = 0;
};
