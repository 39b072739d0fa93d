/*
 * Lets a test hold locks in one transaction and ask the database server whether another connection
 * is stuck behind them.
 */
#include "support/LockWaits.h"

#include <gtest/gtest.h>

bool statementWaitsForLock(const TestDatabase& db, const QString& mysqlStatement)
{
    // PostgreSQL reports lock waits itself, so the statement pattern is not used here.
    if (db.dialect() == SqlDialect::Postgres)
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                                        "AND wait_event_type = 'Lock'"))
                   .toInt()
            > 0;
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                                    "INFO LIKE ? AND TIME_MS > 200"),
                     {mysqlStatement})
               .toInt()
        > 0;
}

// Destroying the returned connection ends the test's hold on it, so keep the pointer while the
// locks are needed.
std::unique_ptr<SqlConnection> newTransaction()
{
    auto connection = std::make_unique<SqlConnection>();
    EXPECT_TRUE(connection->transaction());
    return connection;
}
