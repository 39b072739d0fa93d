#include "db/DatabaseConnectionPool.h"
#include "db/SqlConnection.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>

class ConnectionPoolTest : public testing::TestWithParam<SqlDialect> {};

TEST_P(ConnectionPoolTest, HandsOutNamedConnectionsUpToTheLimit)
{
    TestDatabase db(GetParam(), 2);
    LogCapture log;
    auto first = std::make_unique<SqlConnection>();
    SqlConnection second;
    ASSERT_TRUE(first->isOpen());
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(first->connectionName(), QStringLiteral("1"));
    EXPECT_EQ(second.connectionName(), QStringLiteral("2"));
    {
        SqlConnection refused;
        EXPECT_FALSE(refused.isOpen());
        EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Storage Module: DatabaseConnectionPool: Cannot create new "
                                                "connection #3 to database. The application reached max limit for "
                                                "open connections")));
    }
    first.reset();
    SqlConnection reused;
    EXPECT_EQ(reused.connectionName(), QStringLiteral("1"));
    SqlConnection stillRefused;
    EXPECT_FALSE(stillRefused.isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot create new connection #4 to database.")));
}

TEST_P(ConnectionPoolTest, HolderEndedInsideATransactionRollsBack)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("CREATE TABLE ITEMS (ID INT)"));
    LogCapture log;
    {
        SqlConnection connection;
        ASSERT_TRUE(connection.transaction());
        ASSERT_TRUE(connection.query().exec(QStringLiteral("INSERT INTO ITEMS (ID) VALUES (1)")));
    }
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITEMS")).toInt(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Rollback transaction in connection #1 is success")));

    SqlConnection connection;
    ASSERT_TRUE(connection.transaction());
    ASSERT_TRUE(connection.query().exec(QStringLiteral("INSERT INTO ITEMS (ID) VALUES (2)")));
    EXPECT_TRUE(connection.commit());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITEMS")).toInt(), 1);
}

TEST_P(ConnectionPoolTest, CommitAndRollbackWithoutATransaction)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    LogCapture log;
    const int before = log.lines().size();
    EXPECT_FALSE(connection.commit());
    EXPECT_TRUE(connection.rollback());
    EXPECT_EQ(log.lines().size(), before);
    EXPECT_EQ(connection.query().isForwardOnly(), GetParam() == SqlDialect::Postgres);
}

TEST_P(ConnectionPoolTest, FourByteCharactersSurvive)
{
    TestDatabase db(GetParam());
    const QString charset = GetParam() == SqlDialect::MySql ? QStringLiteral(" CHARACTER SET utf8mb4") : QString();
    db.exec(QStringLiteral("CREATE TABLE NOTES (TXT VARCHAR(32)%1)").arg(charset));
    const QString clef = QStringLiteral("clef \U0001D11E");
    SqlConnection connection;
    QSqlQuery& query = connection.query();
    ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO NOTES (TXT) VALUES (?)")));
    query.addBindValue(clef);
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT TXT FROM NOTES")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toString(), clef);
}

TEST_P(ConnectionPoolTest, WrongPasswordGivesAClearLineAndNoConnection)
{
    TestDatabase db(GetParam());
    qputenv("DB_PASSWORD", "wrong");
    resetDatabaseSingletons();
    LogCapture log;
    SqlConnection connection;
    EXPECT_FALSE(connection.isOpen());
    EXPECT_TRUE(log.contains(
        QStringLiteral("[ERROR] Storage Module: DatabaseConnectionPool: Unable to connect to the database. Last error: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("SqlConnection: Acquired invalid connection from database pool")));
}

TEST_P(ConnectionPoolTest, PoolRecoversAfterTheServerRestarts)
{
    ScopedServices servers({GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")});
    TestDatabase db(GetParam(), 5, servers);
    auto selectOne = [] {
        SqlConnection connection;
        return connection.isOpen() && connection.query().exec(QStringLiteral("SELECT 1")) && connection.query().next()
            && connection.query().value(0).toInt() == 1;
    };
    {
        SqlConnection a;
        SqlConnection b;
        ASSERT_TRUE(a.query().exec(QStringLiteral("SELECT 1")));
    }
    ASSERT_TRUE(servers.restart(GetParam()));
    LogCapture log;

    // The first statement on a connection that the restart cut finds the server gone; from then
    // on the pool reconnects its idle connections before handing them out.
    selectOne();
    EXPECT_TRUE(selectOne());
    EXPECT_TRUE(selectOne());
    EXPECT_TRUE(log.contains(QStringLiteral("DatabaseConnectionPool: Successfully reconnected to the database")));

    // A holder that ends inside a transaction finds a server lost since its last statement in its
    // rollback; the pool learns of it there, so the next holder gets a reconnected connection.
    {
        SqlConnection inTransaction;
        ASSERT_TRUE(inTransaction.transaction());
        ASSERT_TRUE(inTransaction.query().exec(QStringLiteral("SELECT 1")));
        ASSERT_TRUE(servers.restart(GetParam()));
    }
    EXPECT_TRUE(selectOne());
}

INSTANTIATE_FOR_BOTH_DIALECTS(ConnectionPoolTest);
