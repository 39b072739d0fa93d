#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>

// The process-wide pool of database connections. Connections are made on demand up to
// DB_MAX_CONNECTION, handed out oldest idle first, and reopened after the server was lost.
// Only SqlConnection takes and returns connections.
class DatabaseConnectionPool : public QObject {
    Q_OBJECT
public:
    static DatabaseConnectionPool* instance();

    // An open connection, or an empty handle when none can be had.
    QSqlDatabase acquire();
    // Takes a connection back; the error of its last statement tells whether the server was lost.
    void release(QSqlDatabase& connection, const QSqlError& lastError);

    // Closes the idle connections and forgets every count; for process tear-down and tests.
    void closeAll();

    // Whether an error means the connection to the server is gone.
    static bool isLostConnectionError(const QString& driverName, const QSqlError& error);

private:
    DatabaseConnectionPool() = default;

    QSqlDatabase createAndOpen(const QString& name);
    QSqlDatabase openConnection(QSqlDatabase& connection);
    bool softReconnect();
    bool hardReconnect();
    void closeAndRemoveConnection(QSqlDatabase& connection);
    void logConnections() const;
    QSqlDatabase takeFirstIdle();

    QList<QSqlDatabase> m_idleConnections;
    QMutex m_mutex;
    bool m_reconnectNeeded = false;
    int m_lastConnectionNumber = 0;
    int m_openConnectionCount = 0;
};
