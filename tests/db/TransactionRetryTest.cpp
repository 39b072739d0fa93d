/*
 * Counts how often TransactionRetry runs a unit of work and looks at what it leaves in the
 * database. The fixture adds seven SETTINGS rows with the value 'start', so a later value tells
 * which writer came last or that a change was undone. Some tests provoke a real conflict between
 * two connections, others let the work return a made-up DbError; in both cases a counter captured
 * by the work records its runs. Values are read back through the fixture's database object, not
 * through the connection handed to the work.
 */
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"
#include "db/TransactionRetry.h"
#include "support/LockWaits.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

// The retry of a unit of work that meets a serialization failure or a deadlock, made to happen
// with real locks on a server of each kind.
namespace {

// PARAM is unique, which the duplicate inserts below rely on, and SetUp inserts the same keys for
// every test, so each test has to start from a database without them.
class TransactionRetryTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        // The tests contend for x and y; p1 to p5 only add weight to one side of the deadlock.
        for (const char* key : {"x", "y", "p1", "p2", "p3", "p4", "p5"})
            db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, 'start')"), {QLatin1String(key)});
    }

    // Inside a transaction the row stays locked until that transaction ends, which is what the
    // conflicts here are built from. The values are bound by name, so their order in the list need
    // not follow the order in the SQL.
    static DbStatus setValue(SqlConnection& connection, const QString& key, const QString& value)
    {
        return SqlStatement::execute(
            connection, QStringLiteral("UPDATE SETTINGS SET VALUE = :value WHERE PARAM = :key"),
            SqlStatement::named({{QStringLiteral(":key"), key}, {QStringLiteral(":value"), value}}),
            QStringLiteral("updating a setting"));
    }

    QString valueOf(const char* key) const
    {
        return db->scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {QLatin1String(key)})
            .toString();
    }

    bool isPostgres() const { return GetParam() == SqlDialect::Postgres; }

    // Created in SetUp and destroyed after the test body, so it outlives the connections the tests
    // open as locals.
    std::unique_ptr<TestDatabase> db;
};

// Only the code varies and the texts are fixed, so the classification can be tested without a
// server. It also builds the errors that are expected not to be conflicts.
DbError conflictOf(const char* code)
{
    return DbError(
        QSqlError(QStringLiteral("driver"), QStringLiteral("conflict"), QSqlError::StatementError, QLatin1String(code)),
        QStringLiteral("testing"));
}

}  // namespace

TEST(TransactionConflictTest, SerializationFailuresAndDeadlocksOfBothServersAreConflicts)
{
    for (const char* code : {"40001", "40P01", "1213", "1205", "1467"})
        EXPECT_TRUE(conflictOf(code).isTransactionConflict()) << code;
    // Near misses: 40000 begins like 40001, and 42P01 differs from 40P01 in one character, so
    // comparing a prefix would not be enough.
    for (const char* code : {"", "23505", "1062", "40000", "42P01"})
        EXPECT_FALSE(conflictOf(code).isTransactionConflict()) << code;
}

TEST_P(TransactionRetryTest, ADeadlockVictimRunsAgainAndCommits)
{
    // Another writer holds x and is the heavier transaction, so that either server picks the
    // retried work as the victim: PostgreSQL the transaction that waited longest, MariaDB the one
    // that changed fewer rows.
    SqlConnection other;
    SqlTransaction otherTransaction(other);
    // x comes last, after the five rows that give this transaction its weight: six changed rows
    // against the single one (y) the worker has changed when the cycle closes.
    for (const char* key : {"p1", "p2", "p3", "p4", "p5", "x"})
        ASSERT_TRUE(setValue(other, QLatin1String(key), QStringLiteral("other")));

    // Incremented on the worker's thread and read on this one.
    std::atomic<int> runs{0};
    auto retried = std::async(std::launch::async, [&] {
        // A Qt database connection may be used only in the thread that created it, so the worker
        // opens its own.
        SqlConnection connection;
        return TransactionRetry::run(connection, [&](SqlConnection& c) -> DbStatus {
            ++runs;
            // y has to be locked before the worker asks for x; in the opposite order it would hold
            // nothing the other writer needs, and no cycle could form.
            if (DbStatus y = setValue(c, QStringLiteral("y"), QStringLiteral("worker")); !y)
                return y;
            return setValue(c, QStringLiteral("x"), QStringLiteral("worker"));
        });
    });
    // Wait until the worker is really blocked on x. If the other writer went for y earlier, it
    // could get the row first and the worker would merely queue behind it.
    ASSERT_TRUE(waitUntil([&] { return statementWaitsForLock(*db, QStringLiteral("UPDATE SETTINGS%")); }, 20000));
    // PostgreSQL looks for the cycle in the session whose wait reaches deadlock_timeout (1 s) first:
    // a head start of half of it keeps that the worker's on a loaded machine too.
    if (isPostgres())
        QThread::msleep(500);
    // Closes the cycle: y is the waiting writer's.
    ASSERT_TRUE(setValue(other, QStringLiteral("y"), QStringLiteral("other")));
    // Releases x and y. The second run needs both, so this has to come before the wait for the
    // worker's result.
    ASSERT_TRUE(otherTransaction.commit());

    const DbStatus result = retried.get();
    ASSERT_TRUE(result) << result.error().text().toStdString();
    EXPECT_EQ(runs, 2);
    // The worker's second run commits after the other writer, so x and y end as 'worker', while
    // p1, which it never touches, keeps 'other'.
    EXPECT_EQ(valueOf("x"), QStringLiteral("worker"));
    EXPECT_EQ(valueOf("y"), QStringLiteral("worker"));
    EXPECT_EQ(valueOf("p1"), QStringLiteral("other"));
}

// Both connections are driven from this one thread, so the work itself decides when the other
// writer changes the row and when it lets go of it.
TEST_P(TransactionRetryTest, AConflictThatClearsIsRunAgain)
{
    // PostgreSQL: a row changed by another writer after this snapshot (a serialization failure);
    // MariaDB: a row lock held past a short wait (a lock wait timeout), released before the next run.
    SqlConnection other;
    SqlTransaction otherTransaction(other);
    int runs = 0;
    SqlConnection connection;
    const DbStatus result = TransactionRetry::run(connection, [&](SqlConnection& c) -> DbStatus {
        ++runs;
        if (isPostgres()) {
            // PostgreSQL accepts this only before the first query of a transaction and applies it
            // to that transaction alone, so every run has to set it again.
            EXPECT_TRUE(c.query().exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")));
            // Under REPEATABLE READ the first query fixes the snapshot. Without this read the
            // snapshot would be taken by the update below, after the other commit, and there would
            // be no conflict.
            EXPECT_TRUE(c.query().exec(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = 'x'")));
            if (runs == 1) {
                EXPECT_TRUE(setValue(other, QStringLiteral("x"), QStringLiteral("other")));
                // Has to be committed before the update below, which would otherwise wait for a
                // lock that only this same thread can release.
                EXPECT_TRUE(otherTransaction.commit());
            }
        } else if (runs == 1) {
            // The other writer keeps x locked through the whole first run, so the update below
            // gives up after one second instead of the server's longer default.
            EXPECT_TRUE(c.query().exec(QStringLiteral("SET SESSION innodb_lock_wait_timeout = 1")));
            EXPECT_TRUE(setValue(other, QStringLiteral("x"), QStringLiteral("other")));
        } else {
            EXPECT_TRUE(otherTransaction.commit());
        }
        return setValue(c, QStringLiteral("x"), QStringLiteral("mine"));
    });
    ASSERT_TRUE(result) << result.error().text().toStdString();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(valueOf("x"), QStringLiteral("mine"));
}

TEST_P(TransactionRetryTest, OtherFailuresRunOnceAndConflictsAFewTimesThenTheyAreTheResult)
{
    SqlConnection connection;
    int runs = 0;
    const DbStatus duplicate = TransactionRetry::run(connection, [&](SqlConnection& c) -> DbStatus {
        ++runs;
        // A change that succeeds before the failure, so that the rollback has something to undo.
        EXPECT_TRUE(setValue(c, QStringLiteral("y"), QStringLiteral("lost")));
        // SetUp has already inserted x, so this breaks the unique key: an error that running again
        // would not cure.
        const auto run = SqlStatement::run(c, QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('x', 'v')"),
                                           {}, QStringLiteral("inserting a setting"));
        return run ? DbStatus() : run.passOn<void>();
    });
    ASSERT_TRUE(duplicate.isFailure());
    EXPECT_EQ(duplicate.error().attempted(), QStringLiteral("inserting a setting"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(valueOf("y"), QStringLiteral("start"));  // rolled back
    EXPECT_FALSE(connection.inTransaction());

    runs = 0;
    // The work fails with a conflict on each run, so the retries are used up and the last error is
    // handed back. The work may return a DbResult with a value as well as a DbStatus.
    const DbResult<int> endless = TransactionRetry::run(connection, [&](SqlConnection&) -> DbResult<int> {
        ++runs;
        return conflictOf("40001");
    });
    ASSERT_TRUE(endless.isFailure());
    EXPECT_TRUE(endless.error().isTransactionConflict());
    EXPECT_EQ(runs, TransactionRetry::attempts);
}

TEST_P(TransactionRetryTest, TheResultIsCommittedValueOrNotFound)
{
    SqlConnection connection;
    const DbResult<QString> found = TransactionRetry::run(connection, [&](SqlConnection& c) -> DbResult<QString> {
        if (DbStatus set = setValue(c, QStringLiteral("x"), QStringLiteral("new")); !set)
            return set.passOn<QString>();
        return QStringLiteral("done");
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, QStringLiteral("done"));
    EXPECT_EQ(valueOf("x"), QStringLiteral("new"));

    const DbResult<QString> missing = TransactionRetry::run(connection, [&](SqlConnection& c) -> DbResult<QString> {
        EXPECT_TRUE(setValue(c, QStringLiteral("y"), QStringLiteral("new")));
        // Not found is an outcome and not a failure, so the update made before it is committed.
        return DbResult<QString>::notFound();
    });
    EXPECT_TRUE(missing.isNotFound());
    EXPECT_EQ(valueOf("y"), QStringLiteral("new"));
}

TEST_P(TransactionRetryTest, InsideACallersTransactionTheWorkRunsOnceAndIsLeftToTheCaller)
{
    SqlConnection connection;
    SqlTransaction outer(connection);
    int runs = 0;
    const DbStatus result = TransactionRetry::run(connection, [&](SqlConnection& c) -> DbStatus {
        ++runs;
        EXPECT_TRUE(setValue(c, QStringLiteral("x"), QStringLiteral("inner")));
        // The error is made up and the server knows nothing of it, so the outer transaction stays
        // usable and its commit below keeps 'inner'. Repeating the work alone could not undo what
        // the caller did earlier in the same transaction.
        return conflictOf("40P01");
    });
    EXPECT_TRUE(result.isFailure());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(connection.inTransaction());
    ASSERT_TRUE(outer.commit());
    EXPECT_EQ(valueOf("x"), QStringLiteral("inner"));
}

TEST_P(TransactionRetryTest, AStatementOfItsOwnRunsAgainAfterAConflictButOnceInsideACallersTransaction)
{
    SqlConnection connection;
    int runs = 0;
    const DbStatus second = TransactionRetry::runStatement(connection, [&](SqlConnection& c) -> DbStatus {
        // The first run returns before it reaches the database. The explicit DbStatus gives both
        // branches of the conditional the same type.
        return ++runs == 1 ? DbStatus(conflictOf("1467")) : setValue(c, QStringLiteral("x"), QStringLiteral("mine"));
    });
    ASSERT_TRUE(second) << second.error().text().toStdString();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(valueOf("x"), QStringLiteral("mine"));
    EXPECT_FALSE(connection.inTransaction());

    runs = 0;
    const DbResult<QSqlQuery*> duplicate = TransactionRetry::runStatement(connection, [&](SqlConnection& c) {
        ++runs;
        return SqlStatement::run(c, QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('x', 'v')"), {},
                                 QStringLiteral("inserting a setting"));
    });
    EXPECT_TRUE(duplicate.isFailure());
    EXPECT_EQ(runs, 1);

    runs = 0;
    const DbStatus endless = TransactionRetry::runStatement(connection, [&](SqlConnection&) -> DbStatus {
        ++runs;
        return conflictOf("1213");
    });
    EXPECT_TRUE(endless.error().isTransactionConflict());
    EXPECT_EQ(runs, TransactionRetry::attempts);

    runs = 0;
    // Opened only now, because the checks above need the connection to be outside a transaction.
    SqlTransaction outer(connection);
    const DbStatus inside = TransactionRetry::runStatement(connection, [&](SqlConnection&) -> DbStatus {
        ++runs;
        return conflictOf("40P01");
    });
    EXPECT_TRUE(inside.isFailure());
    EXPECT_EQ(runs, 1);
}

// The plain TEST above needs no server and is not multiplied by the dialects.
INSTANTIATE_FOR_BOTH_DIALECTS(TransactionRetryTest);
