#pragma once

#include "db/ConnectionUse.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QWaitCondition>

#include <chrono>
#include <list>
#include <memory>

class PreparedStatements;

// The process-wide pool of database connections. Connections are made on demand up to
// DB_MAX_CONNECTION, handed out last returned first, and reopened after the server was lost. A
// request at the limit queues for a connection coming free, for up to DB_CONNECTION_WAIT, and is
// served in its turn. Streamed searches keep their connection while a peer reads the rows, so
// they may hold only three quarters of the limit: the rest stays free for the short statements of
// storing objects. Only SqlConnection takes and returns connections.
class DatabaseConnectionPool : public QObject {
    Q_OBJECT
public:
    static DatabaseConnectionPool* instance();

    // An open connection, or an empty handle when none can be had in time.
    QSqlDatabase acquire(ConnectionUse use);
    // Takes a connection back; the error of its last statement tells whether the server was lost.
    void release(QSqlDatabase& connection, const QSqlError& lastError, ConnectionUse use);

    // The statements kept prepared on a connection handed out; null for an empty handle. They live
    // as long as the connection stays open.
    std::shared_ptr<PreparedStatements> statementsOf(const QSqlDatabase& connection);

    // Closes the idle connections and forgets every count; for process tear-down and tests.
    void closeAll();

    // Requests queued for a connection to come free.
    int waitingRequests();

    // Whether an error means the connection to the server is gone.
    static bool isLostConnectionError(const QString& driverName, const QSqlError& error);

private:
    using WaitQueue = std::list<ConnectionUse>;

    DatabaseConnectionPool() = default;

    bool waitForTurn(ConnectionUse use, int limit, std::chrono::milliseconds wait);
    bool isTurnOf(WaitQueue::const_iterator waiter, int limit) const;
    bool hasRoomFor(ConnectionUse use, int limit) const;
    QSqlDatabase takeIdle();
    QSqlDatabase createAndOpen(const QString& name);
    QSqlDatabase openConnection(QSqlDatabase& connection);
    bool softReconnect();
    bool hardReconnect();
    void closeAndRemoveConnection(QSqlDatabase& connection);
    void logConnections() const;
    QSqlDatabase takeFirstIdle();

    void dropStatements(const QSqlDatabase& connection);

    QList<QSqlDatabase> m_idleConnections;
    // By connection name.
    QHash<QString, std::shared_ptr<PreparedStatements>> m_statements;
    QMutex m_mutex;
    QWaitCondition m_roomChanged;
    WaitQueue m_waiters;
    bool m_reconnectNeeded = false;
    int m_lastConnectionNumber = 0;
    int m_openConnectionCount = 0;
    int m_streamingCount = 0;
};
