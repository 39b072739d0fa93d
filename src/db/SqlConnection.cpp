/*
 * Holds one pooled database connection for the lifetime of an object and runs transactions and
 * prepared statements on it. The constructor acquires the connection with the pool's kept
 * statements for it, and the destructor rolls back a transaction left open and releases the
 * connection with the last error seen. Each place that may meet a cut connection goes through
 * reopenAfter, which reopens it and lets the caller try once more, but not inside a transaction.
 */
#include "db/SqlConnection.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseConfiguration.h"
#include "db/DatabaseConnectionPool.h"
#include "db/DatabaseSettings.h"
#include "db/PreparedStatements.h"

// The statements and the query are built from m_database, so the class must declare it before
// them: members are initialized in declaration order. A failed acquire is only logged, and callers
// find out through isOpen.
SqlConnection::SqlConnection(ConnectionUse use)
    : m_use(use),
      m_database(DatabaseConnectionPool::instance()->acquire(use)),
      m_statements(DatabaseConnectionPool::instance()->statementsOf(m_database)),
      m_query(m_database)
{
    if (!isOpen())
        logDebug(LogModuleTag::Storage) << "SqlConnection: Acquired invalid connection from database pool";
    if (!DatabaseSettings::instance()->isMySql())
        m_query.setForwardOnly(true);
}

SqlConnection::~SqlConnection()
{
    QSqlError error = m_query.lastError();
    // The error is copied first because this assignment discards it. Dropping the query also lets
    // go of its result before the rollback.
    m_query = QSqlQuery();
    if (m_inTransaction)
        rollback();
    // A successful rollback has put a new query on the connection into m_query, so it is dropped
    // again before the release.
    m_query = QSqlQuery();
    // Read after the rollback: a server lost since the last statement shows there first.
    if (error.type() == QSqlError::NoError)
        error = m_lastStatementError;
    // The pool drops the kept statements before it closes the connection.
    m_statements.reset();
    DatabaseConnectionPool::instance()->release(m_database, error, m_use);
}

bool SqlConnection::isOpen() const
{
    return m_database.isValid() && m_database.isOpen();
}

QSqlQuery SqlConnection::freshQuery() const
{
    return QSqlQuery(m_database);
}

bool SqlConnection::transaction()
{
    m_used = true;
    if (!m_database.transaction() && !(reopenAfter(m_database.lastError()) && m_database.transaction())) {
        logError(LogModuleTag::Storage) << "Start transaction in connection #" << connectionName() << " is fail. "
                                        << m_database.lastError().text();
        noteStatementError(m_database.lastError());
        return false;
    }
    m_query = freshQuery();
    m_inTransaction = true;
    logTrace(LogModuleTag::Storage) << "Start transaction in connection #" << connectionName() << " is success";
    return true;
}

// After a failed commit m_inTransaction stays true, so that rollback, or the destructor, still
// ends the transaction. Without a transaction this returns false, whereas rollback returns true.
bool SqlConnection::commit()
{
    if (!m_inTransaction)
        return false;
    m_query.finish();
    if (!m_database.commit()) {
        logTrace(LogModuleTag::Storage) << "Commit transaction in connection #" << connectionName()
                                        << " is fail. Error: " << m_database.lastError().text();
        noteStatementError(m_database.lastError());
        return false;
    }
    m_query = freshQuery();
    m_inTransaction = false;
    logTrace(LogModuleTag::Storage) << "Commit transaction in connection #" << connectionName() << " is success.";
    return true;
}

bool SqlConnection::rollback()
{
    if (!m_inTransaction)
        return true;
    m_query.finish();
    const bool rolledBack = m_database.rollback();
    if (rolledBack) {
        m_query = freshQuery();
        m_inTransaction = false;
    } else {
        noteStatementError(m_database.lastError());
    }
    logTrace(LogModuleTag::Storage) << "Rollback transaction in connection #" << connectionName() << " is "
                                    << (rolledBack ? "success" : "fail");
    return rolledBack;
}

bool SqlConnection::prepare(QSqlQuery& query, const QString& sql)
{
    m_used = true;
    if (query.prepare(sql))
        return true;
    return reopenAfter(query.lastError()) && query.prepare(sql);
}

// A kept statement can be the first to meet a connection cut while idle: its exec fails,
// reopenAfter clears the kept statements, and the second executeOnce prepares the text anew. Hence
// bind may be called twice and must give the same values each time. Later failures aren't
// repeated.
SqlConnection::Run SqlConnection::runPrepared(const QString& sql, const std::function<void(QSqlQuery&)>& bind)
{
    // Only a statement kept from an earlier holder is executed without a prepare before it.
    const bool firstRoundTrip = !m_used && m_statements && m_statements->find(sql);
    m_used = true;
    Run run = executeOnce(sql, bind);
    if (run.outcome == Outcome::Failed && firstRoundTrip && reopenAfter(run.error))
        run = executeOnce(sql, bind);
    if (run.outcome != Outcome::Executed)
        noteStatementError(run.error);
    return run;
}

SqlConnection::Run SqlConnection::executeOnce(const QString& sql, const std::function<void(QSqlQuery&)>& bind)
{
    Run run;
    run.query = preparedStatement(sql, run.error);
    if (!run.query)
        return run;
    bind(*run.query);
    if (run.query->exec()) {
        run.outcome = Outcome::Executed;
        return run;
    }
    run.outcome = Outcome::Failed;
    run.error = run.query->lastError();
    return run;
}

QSqlQuery* SqlConnection::preparedStatement(const QString& sql, QSqlError& error)
{
    if (!m_statements)
        return nullptr;
    if (QSqlQuery* kept = m_statements->find(sql)) {
        // Rows of its last run that nobody read are let go first.
        kept->finish();
        return kept;
    }
    QSqlQuery query(m_database);
    if (!prepare(query, sql)) {
        error = query.lastError();
        return nullptr;
    }
    return m_statements->keep(sql, query);
}

// Inside a transaction nothing is reopened: its earlier statements would be lost with the old
// session and the rest would run without them.
bool SqlConnection::reopenAfter(const QSqlError& error)
{
    // PostgreSQL's driver reports a connection it found cut as closed.
    if (m_inTransaction || !m_database.isValid()
        || !DatabaseConnectionPool::isLostConnectionError(m_database.driverName(), error))
        return false;
    // The pool learns of it too and reopens its idle connections before handing them out.
    noteStatementError(error);
    // Prepared statements belong to the server session that ends here, so they go before the
    // connection is closed.
    if (m_statements)
        m_statements->clear();
    m_database.close();
    if (!m_database.open() || !DatabaseConfiguration::prepareSession(m_database)) {
        logError(LogModuleTag::Storage) << "SqlConnection: Connection #" << connectionName()
                                        << " lost the server and could not reopen: " << m_database.lastError().text();
        return false;
    }
    logWarn(LogModuleTag::Storage) << "SqlConnection: Connection #" << connectionName()
                                   << " had lost the server and was reopened (" << error.text() << ")";
    return true;
}

// A later success doesn't clear the noted error, so the destructor can still hand it to the pool
// when m_query itself has none.
void SqlConnection::noteStatementError(const QSqlError& error)
{
    if (error.type() != QSqlError::NoError)
        m_lastStatementError = error;
}
