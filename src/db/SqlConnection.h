#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// One pooled connection for the length of a data-access call, an iterator or a transaction that
// spans several calls (shared through QSharedPointer). Its end rolls back a transaction left open
// and gives the connection back to the pool.
class SqlConnection {
public:
    SqlConnection();
    virtual ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    bool isOpen() const;
    bool transaction();
    bool commit();
    bool rollback();

    bool inTransaction() const { return m_inTransaction; }
    QSqlDatabase& database() { return m_database; }
    QSqlQuery& query() { return m_query; }
    QString connectionName() const { return m_database.connectionName(); }

    // Records the error of a statement run on this connection through another query, so that the
    // pool learns of a lost server when the connection comes back.
    void noteStatementError(const QSqlError& error);

private:
    QSqlQuery freshQuery() const;

    QSqlDatabase m_database;
    QSqlQuery m_query;
    bool m_inTransaction = false;
    QSqlError m_lastStatementError;
};
