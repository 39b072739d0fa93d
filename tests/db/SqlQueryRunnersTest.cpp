/*
 * Checks the functions that run a named or positional statement, either on a connection passed in
 * or on one they take themselves. Each test creates its TestDatabase first and then looks at what
 * the call leaves behind: rows, prepared statements, log lines and the state of the caller's
 * query. The query is an output parameter that outlives the call, so its state matters after
 * failures and once a connection has been given back.
 */
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class SqlQueryRunnersTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(SqlQueryRunnersTest, NamedQueryRunsOnAConnectionOfItsOwnWhenGivenNone)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("CREATE TABLE ITEMS (ID INT, NAME VARCHAR(16))"));
    // A null pointer asks the runner to take a connection itself; it must still be null
    // afterwards.
    QSharedPointer<SqlConnection> none;
    QSqlQuery query;
    EXPECT_TRUE(executeNamedQuery(
        QStringLiteral("INSERT INTO ITEMS (ID, NAME) VALUES (:id, :name)"), QStringLiteral("insert item"),
        {{QStringLiteral(":id"), 7}, {QStringLiteral(":name"), QStringLiteral("seven")}}, query, none));
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT NAME FROM ITEMS WHERE ID = 7")).toString(), QStringLiteral("seven"));
}

TEST_P(SqlQueryRunnersTest, AConnectionOfItsOwnGoesBackWithNoStatementOfTheCallerOnIt)
{
    // One pooled connection, so the holder below gets the one the runner took and gave back.
    TestDatabase db(GetParam(), 1);
    db.exec(QStringLiteral("CREATE TABLE ITEMS (ID INT)"));
    QSqlQuery query;
    ASSERT_TRUE(executeNamedQuery(QStringLiteral("INSERT INTO ITEMS (ID) VALUES (:id)"), QStringLiteral("insert item"),
                                  {{QStringLiteral(":id"), 7}}, query, {}));
    // Statements still prepared on the connection: only the one the connection keeps for its next
    // holders. A caller's query left holding one would close it later on a connection that another
    // holder may be using by then.
    const QString preparedStatements = GetParam() == SqlDialect::Postgres
        ? QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements")
        : QStringLiteral("SELECT SUM(CASE VARIABLE_NAME WHEN 'COM_STMT_PREPARE' THEN VARIABLE_VALUE ELSE "
                         "-VARIABLE_VALUE END) FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME IN "
                         "('COM_STMT_PREPARE', 'COM_STMT_CLOSE')");
    SqlConnection holder;
    // Executed directly as text, so the check does not add a prepared statement to its own count.
    ASSERT_TRUE(holder.query().exec(preparedStatements));
    ASSERT_TRUE(holder.query().next());
    EXPECT_EQ(holder.query().value(0).toInt(), 1);
    EXPECT_FALSE(query.isActive());
}

TEST_P(SqlQueryRunnersTest, PositionalQueryBindsInOrderInsideTheCallersTransaction)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("CREATE TABLE ITEMS (A INT, B INT, C INT)"));
    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->transaction());
    QSqlQuery query;
    ASSERT_TRUE(executePositionalQuery(QStringLiteral("INSERT INTO ITEMS (A, B, C) VALUES (?, ?, ?)"),
                                       QStringLiteral("insert"), {1, 2, 3}, query, connection));
    // Sees the uncommitted row only because it runs on the same connection as the insert.
    ASSERT_TRUE(executePositionalQuery(QStringLiteral("SELECT A, B, C FROM ITEMS"), QStringLiteral("select"), {}, query,
                                       connection));
    ASSERT_TRUE(query.next());
    // Packs the columns into one number: 1, 2, 3 give 123, and swapped binds would give another
    // value.
    EXPECT_EQ(query.value(0).toInt() * 100 + query.value(1).toInt() * 10 + query.value(2).toInt(), 123);
    // Drops the connection without a commit. The count of 0 then shows that the insert belonged to
    // the caller's transaction.
    connection.reset();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITEMS")).toInt(), 0);
}

TEST_P(SqlQueryRunnersTest, FailuresAreLoggedWithTheOperation)
{
    TestDatabase db(GetParam());
    LogCapture log;
    QSqlQuery query;
    EXPECT_FALSE(executeNamedQuery(QStringLiteral("SELECT * FROM MISSING_TABLE WHERE ID = :id"),
                                   QStringLiteral("read missing"), {{QStringLiteral(":id"), 1}}, query, {}, 12,
                                   LogModuleTag::Hl7));
    // The number and module passed in appear in the line. The text stops at "Cannot", so the test
    // does not depend on the wording after it.
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] HL7v2: [12] Error during read missing. Cannot")));
    EXPECT_FALSE(query.isActive());
}

INSTANTIATE_FOR_BOTH_DIALECTS(SqlQueryRunnersTest);
