#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

// The scoped transaction and the statement runner on a real server of each kind.
namespace {

class SqlTransactionTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override { db = std::make_unique<TestDatabase>(GetParam()); }

    static DbStatus insertSetting(SqlConnection& connection, const QString& key)
    {
        return SqlStatement::execute(
            connection, QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, 'v')"),
            SqlStatement::named({{QStringLiteral(":key"), key}}), QStringLiteral("inserting a setting"));
    }

    int settings() const { return db->rowCount(QStringLiteral("SETTINGS")); }

    std::unique_ptr<TestDatabase> db;
};

}  // namespace

TEST_P(SqlTransactionTest, RowsStayWithTheCommitAndGoWhenTheScopeEndsWithout)
{
    SqlConnection connection;
    ASSERT_TRUE(connection.isOpen());
    {
        SqlTransaction transaction(connection);
        ASSERT_TRUE(transaction.begun());
        ASSERT_TRUE(insertSetting(connection, QStringLiteral("a")));
    }
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(settings(), 0);

    SqlTransaction transaction(connection);
    ASSERT_TRUE(insertSetting(connection, QStringLiteral("b")));
    EXPECT_EQ(settings(), 0);  // not seen outside before the commit
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(settings(), 1);
    // Nothing is left to commit or roll back.
    EXPECT_TRUE(transaction.commit().isFailure());
    EXPECT_TRUE(transaction.rollback().isFailure());
    EXPECT_EQ(settings(), 1);
}

TEST_P(SqlTransactionTest, AnExplicitRollbackUndoesTheWork)
{
    SqlConnection connection;
    SqlTransaction transaction(connection);
    ASSERT_TRUE(insertSetting(connection, QStringLiteral("a")));
    ASSERT_TRUE(transaction.rollback());
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(settings(), 0);
}

TEST_P(SqlTransactionTest, AnInnerScopeJoinsTheOpenTransactionAndLeavesItToItsOwner)
{
    SqlConnection connection;
    SqlTransaction outer(connection);
    {
        SqlTransaction inner(connection);
        EXPECT_TRUE(inner.joined());
        ASSERT_TRUE(inner.begun());
        ASSERT_TRUE(insertSetting(connection, QStringLiteral("a")));
        ASSERT_TRUE(inner.commit());
        EXPECT_TRUE(connection.inTransaction());
        EXPECT_EQ(settings(), 0);
    }
    // The inner end did not roll back either.
    EXPECT_TRUE(connection.inTransaction());
    ASSERT_TRUE(outer.commit());
    EXPECT_EQ(settings(), 1);
}

TEST_P(SqlTransactionTest, WithoutAConnectionTheBeginIsTheFailure)
{
    db->activate(1);
    SqlConnection holder;
    ASSERT_TRUE(holder.isOpen());
    SqlConnection none;  // the pool is exhausted
    ASSERT_FALSE(none.isOpen());

    SqlTransaction transaction(none);
    ASSERT_TRUE(transaction.begun().isFailure());
    EXPECT_EQ(transaction.begun().error().sqlError().type(), QSqlError::ConnectionError);
    EXPECT_TRUE(transaction.commit().isFailure());
    EXPECT_TRUE(insertSetting(none, QStringLiteral("a")).isFailure());
}

TEST_P(SqlTransactionTest, AFailedStatementCarriesTheDatabaseErrorAndWhatWasAttempted)
{
    SqlConnection connection;
    ASSERT_TRUE(insertSetting(connection, QStringLiteral("a")));
    const DbStatus duplicate = insertSetting(connection, QStringLiteral("a"));
    ASSERT_TRUE(duplicate.isFailure());
    EXPECT_FALSE(duplicate.error().isTransactionConflict());
    EXPECT_FALSE(duplicate.error().sqlError().nativeErrorCode().isEmpty());
    EXPECT_TRUE(duplicate.error().text().startsWith(QStringLiteral("inserting a setting (")))
        << duplicate.error().text().toStdString();

    // A kept statement fails the same way, and its rows are read through readRows.
    const auto missing = SqlStatement::runKept(connection, QStringLiteral("SELECT PARAM FROM NO_SUCH_TABLE"), {},
                                               QStringLiteral("reading nothing"));
    ASSERT_TRUE(missing.isFailure());
    EXPECT_EQ(missing.error().attempted(), QStringLiteral("reading nothing"));

    const auto rows
        = SqlStatement::runKept(connection, QStringLiteral("SELECT PARAM FROM SETTINGS WHERE PARAM = ?"),
                                SqlStatement::positional({QStringLiteral("a")}), QStringLiteral("reading settings"));
    ASSERT_TRUE(rows);
    QStringList keys;
    ASSERT_TRUE(SqlStatement::readRows(
        connection, **rows, [&keys](const SqlColumns& row) { keys << row.text("PARAM"); },
        QStringLiteral("reading settings")));
    EXPECT_EQ(keys, QStringList{QStringLiteral("a")});
}

INSTANTIATE_FOR_BOTH_DIALECTS(SqlTransactionTest);
