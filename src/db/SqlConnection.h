#pragma once

#include "db/ConnectionUse.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <memory>

class PreparedStatements;

// One pooled connection for the length of a data-access call, an iterator or a transaction that
// spans several calls (shared through QSharedPointer). Its end rolls back a transaction left open
// and gives the connection back to the pool.
//
// A pooled connection may have lain idle while the server restarted; its first round trip then
// finds it cut. Beginning a transaction and preparing a statement are such first round trips, and
// nothing has run yet when they fail: outside an open transaction the connection is reopened and
// the step tried once more. A statement kept prepared by an earlier holder makes its execution the
// holder's first round trip, and is tried once more the same way.
class SqlConnection {
public:
    explicit SqlConnection(ConnectionUse use = ConnectionUse::Statements);
    virtual ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    bool isOpen() const;
    bool transaction();
    bool commit();
    bool rollback();
    // Prepares the statement on a query made on this connection (its own or the caller's).
    bool prepare(QSqlQuery& query, const QString& sql);

    enum class Outcome { Executed, NotPrepared, Failed };
    struct Run {
        Outcome outcome = Outcome::NotPrepared;
        // The executed statement, kept with the connection: read its rows before the holder ends.
        QSqlQuery* query = nullptr;
        QSqlError error;
    };
    // Binds and executes `sql` on a statement that is prepared once per pooled connection and then
    // kept for every later holder of the connection.
    Run runPrepared(const QString& sql, const std::function<void(QSqlQuery&)>& bind);

    bool inTransaction() const { return m_inTransaction; }
    QSqlDatabase& database() { return m_database; }
    QSqlQuery& query() { return m_query; }
    QString connectionName() const { return m_database.connectionName(); }

    // Records the error of a statement run on this connection through another query, so that the
    // pool learns of a lost server when the connection comes back.
    void noteStatementError(const QSqlError& error);

private:
    QSqlQuery freshQuery() const;
    bool reopenAfter(const QSqlError& error);
    QSqlQuery* preparedStatement(const QString& sql, QSqlError& error);
    Run executeOnce(const QString& sql, const std::function<void(QSqlQuery&)>& bind);

    ConnectionUse m_use;
    QSqlDatabase m_database;
    std::shared_ptr<PreparedStatements> m_statements;
    QSqlQuery m_query;
    bool m_inTransaction = false;
    // Whether a round trip was made through this holder yet (see runPrepared).
    bool m_used = false;
    QSqlError m_lastStatementError;
};
