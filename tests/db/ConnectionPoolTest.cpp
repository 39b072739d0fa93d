/*
 * Checks how pooled connections are handed out, waited for, returned and repaired, on both SQL
 * dialects. A SqlConnection takes a connection from the shared DatabaseConnectionPool when it is
 * constructed and gives it back when it ends, so scopes and reset() calls decide who holds what at
 * each moment. TestDatabase sets the dialect and the connection limit, and log lines show
 * decisions of the pool that return values do not. The last tests restart the database server
 * between statements.
 */
#include "db/DatabaseConnectionPool.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/StudiesIterator.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

class ConnectionPoolTest : public testing::TestWithParam<SqlDialect> { };

// How long a request at the limit waits, from here to the end of the test.
void setConnectionWait(const char* seconds)
{
    // Has to come before the reset, as the new pool works with the wait set here. Call it after
    // TestDatabase and before a connection is taken.
    qputenv("DB_CONNECTION_WAIT", seconds);
    resetDatabaseSingletons();
}

// A statement the way the data-access objects run theirs, on a pooled connection of its own.
bool selectOne()
{
    SqlConnection connection;
    // The query is read while the connection is still held; it goes back to the pool only when the
    // function returns.
    const DbResult<QSqlQuery*> selected
        = SqlStatement::runKept(connection, QStringLiteral("SELECT 1"), {}, QStringLiteral("selecting one"));
    return selected && (*selected)->next() && (*selected)->value(0).toInt() == 1;
}

// A streamed search over the studies of TestDatabase::insertStudies(n, "1.2.9"), walked to the end.
int streamStudies()
{
    StudiesIterator iterator(AttributeMap{{AttributeKey::PatientId, QStringLiteral("1.2.9")}});
    // Failure gives -1, which equals no expected count, while 0 would mean a search that found
    // nothing.
    if (!iterator.search() || !iterator.first())
        return -1;
    int count = 0;
    // next() passes ownership of each study to the caller, so the unique_ptr frees it after its
    // round. A null pointer ends the loop.
    while (const std::unique_ptr<Study> study{iterator.next()})
        ++count;
    // The loop ends in the same way after the last study and after an error, and only the status
    // tells them apart.
    return iterator.status() ? count : -1;
}

}  // namespace

TEST_P(ConnectionPoolTest, HandsOutNamedConnectionsUpToTheLimit)
{
    TestDatabase db(GetParam(), 2);
    LogCapture log;
    // Held by pointer so that it can be given back in the middle of the test, while the others
    // stay until the scope ends.
    auto first = std::make_unique<SqlConnection>();
    SqlConnection second;
    ASSERT_TRUE(first->isOpen());
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(first->connectionName(), QStringLiteral("1"));
    EXPECT_EQ(second.connectionName(), QStringLiteral("2"));
    {
        // Two connections are out and the limit is 2, so the holder exists but has no open
        // connection.
        SqlConnection refused;
        EXPECT_FALSE(refused.isOpen());
        EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Storage Module: DatabaseConnectionPool: Cannot create new "
                                                "connection #3 to database. The application reached max limit for "
                                                "open connections")));
    }
    first.reset();
    // The name "1" shows that the returned connection is reused and no new one opened.
    SqlConnection reused;
    EXPECT_EQ(reused.connectionName(), QStringLiteral("1"));
    SqlConnection stillRefused;
    EXPECT_FALSE(stillRefused.isOpen());
    // The number in the message goes on with each refused request: the first refusal was #3 and
    // this is #4, although there were never more than two connections.
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot create new connection #4 to database.")));
}

TEST_P(ConnectionPoolTest, TheConnectionReturnedLastIsHandedOutFirst)
{
    TestDatabase db(GetParam(), 3);
    auto one = std::make_unique<SqlConnection>();
    auto two = std::make_unique<SqlConnection>();
    auto three = std::make_unique<SqlConnection>();
    // Returned in the order 1, 3, 2, so they must come out as 2, 3, 1. The order differs from the
    // one of creation, so a choice by name or age would fail.
    one.reset();
    three.reset();
    two.reset();
    SqlConnection first;
    SqlConnection second;
    SqlConnection third;
    EXPECT_EQ(first.connectionName(), QStringLiteral("2"));
    EXPECT_EQ(second.connectionName(), QStringLiteral("3"));
    EXPECT_EQ(third.connectionName(), QStringLiteral("1"));
}

TEST_P(ConnectionPoolTest, HolderEndedInsideATransactionRollsBack)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("CREATE TABLE ITEMS (ID INT)"));
    LogCapture log;
    {
        // The scope ends without a commit, and the end of the holder has to undo the insert by
        // itself.
        SqlConnection connection;
        ASSERT_TRUE(connection.transaction());
        ASSERT_TRUE(connection.query().exec(QStringLiteral("INSERT INTO ITEMS (ID) VALUES (1)")));
    }
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITEMS")).toInt(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Rollback transaction in connection #1 is success")));

    // The rollback must leave the connection fit for a new transaction, whose committed row is
    // then the only one.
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
    // Without a transaction there is nothing to commit, which counts as failure, but having
    // nothing to roll back counts as success. Neither writes a line, so callers may roll back
    // without first checking for a transaction.
    EXPECT_FALSE(connection.commit());
    EXPECT_TRUE(connection.rollback());
    EXPECT_EQ(log.lines().size(), before);
    // Forward-only queries are set up for PostgreSQL alone. On them a result can be walked only
    // once, from start to end.
    EXPECT_EQ(connection.query().isForwardOnly(), GetParam() == SqlDialect::Postgres);
}

TEST_P(ConnectionPoolTest, FourByteCharactersSurvive)
{
    TestDatabase db(GetParam());
    // MySQL's older utf8 character set stores at most three bytes a character, so the column asks
    // for utf8mb4. PostgreSQL needs no such clause.
    const QString charset = GetParam() == SqlDialect::MySql ? QStringLiteral(" CHARACTER SET utf8mb4") : QString();
    db.exec(QStringLiteral("CREATE TABLE NOTES (TXT VARCHAR(32)%1)").arg(charset));
    // U+1D11E lies beyond the 16-bit range: it takes four bytes in UTF-8 and two code units in a
    // QString.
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
    // The database is set up with the right password first. The change takes effect only because
    // the reset makes the next request build a new pool.
    qputenv("DB_PASSWORD", "wrong");
    resetDatabaseSingletons();
    LogCapture log;
    SqlConnection connection;
    EXPECT_FALSE(connection.isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ERROR] Storage Module: DatabaseConnectionPool: Unable to connect to the database. Last error: ")));
    // Two lines are expected, one from the pool with the cause and one from the holder that was
    // left without a connection.
    EXPECT_TRUE(log.contains(QStringLiteral("SqlConnection: Acquired invalid connection from database pool")));
}

TEST_P(ConnectionPoolTest, ARequestAtTheLimitWaitsForAConnectionToComeFree)
{
    TestDatabase db(GetParam(), 1);
    // Much longer than the test needs, so the request ends because a connection came free and not
    // because its time ran out.
    setConnectionWait("30");
    LogCapture log;
    auto held = std::make_unique<SqlConnection>();
    ASSERT_TRUE(held->isOpen());
    // The async policy forces a separate thread. A deferred call would run only inside get(), and
    // the pool would never see a waiting request.
    std::future<QString> waiting = std::async(std::launch::async, [] {
        SqlConnection connection;
        return connection.isOpen() ? connection.connectionName() : QString();
    });
    // The connection may be released only once the request is really queued; otherwise the request
    // could find it free and the wait would go untested.
    ASSERT_TRUE(waitUntil([] { return DatabaseConnectionPool::instance()->waitingRequests() == 1; }));
    held.reset();
    EXPECT_EQ(waiting.get(), QStringLiteral("1"));
    EXPECT_FALSE(log.contains(QStringLiteral("Cannot create new connection")));
}

TEST_P(ConnectionPoolTest, ARequestThatFindsNoConnectionInTimeIsNoLostServer)
{
    TestDatabase db(GetParam(), 1);  // waits 0.2 s
    auto held = std::make_unique<SqlConnection>();
    LogCapture log;
    QElapsedTimer waited;
    // Started before the request, so the time measured includes the whole wait of 200 ms.
    waited.start();
    {
        SqlConnection refused;
        EXPECT_FALSE(refused.isOpen());
        EXPECT_GE(waited.elapsed(), 200);
        // What the store road does first with its connection.
        EXPECT_FALSE(refused.transaction());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Storage Module: DatabaseConnectionPool: Cannot create new "
                                            "connection #2 to database. The application reached max limit for "
                                            "open connections; none came free within 200 ms")));
    held.reset();
    EXPECT_TRUE(selectOne());
    // Being refused at the limit must not be taken for a lost server, which would send the pool
    // into reconnecting although the connection is fine.
    EXPECT_FALSE(log.contains(QStringLiteral("Trying to reconnect")));
}

TEST_P(ConnectionPoolTest, StreamedSearchesLeaveAQuarterOfTheConnectionsToStatements)
{
    TestDatabase db(GetParam(), 4);  // waits 0.2 s
    db.insertStudies(2, QStringLiteral("1.2.9"));
    LogCapture log;
    // Each iterator keeps its connection for as long as it lives, so storing them here is what
    // uses up the share.
    std::vector<std::unique_ptr<StudiesIterator>> searches;
    auto startSearch = [&searches] {
        searches.push_back(
            std::make_unique<StudiesIterator>(AttributeMap{{AttributeKey::PatientId, QStringLiteral("1.2.9")}}));
        return searches.back()->search();
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(startSearch()) << i;
    // With a limit of 4, one connection is reserved for statements and three are left for
    // searches. The fourth search is refused although one connection is free, and the statement
    // after it gets that one.
    EXPECT_FALSE(startSearch());
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot create new connection #4 to database. Streamed searches hold "
                                            "their whole share of the connections")));
    EXPECT_TRUE(selectOne());

    // Destroying a search gives its share back, so a new one can start.
    searches.erase(searches.begin());
    EXPECT_TRUE(startSearch());
}

TEST_P(ConnectionPoolTest, ManyThreadsShareTwoConnectionsAndNoneIsRefused)
{
    TestDatabase db(GetParam(), 2);
    // Long enough for eight threads to take turns on two connections, so a refusal would point to
    // the order of waiting rather than to a short time limit.
    setConnectionWait("30");
    db.insertStudies(3, QStringLiteral("1.2.9"));
    LogCapture log;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop goes on changing it, while the counter is
        // shared and therefore atomic.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20; ++i) {
                // Streamed searches and statements mixed: a streamed search waiting for its share
                // must not hold up the statements queued behind it.
                const bool done = (t + i) % 3 == 0 ? streamStudies() == 3 : selectOne();
                failures += done ? 0 : 1;
            }
        });
    }
    // Joined before the counter is read, so all runs are included, and before the log and the
    // counter they use go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("Cannot create new connection")));
    EXPECT_FALSE(log.contains(QStringLiteral("Trying to reconnect")));
}

TEST_P(ConnectionPoolTest, PoolRecoversAfterTheServerRestarts)
{
    // Declared before the database so that it ends after it, and handed to it so that the restart
    // hits the server the test works on.
    ScopedServices servers({GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")});
    TestDatabase db(GetParam(), 5, servers);
    {
        // Two holders at once leave two idle connections in the pool, and the restart cuts both.
        SqlConnection a;
        SqlConnection b;
        ASSERT_TRUE(a.query().exec(QStringLiteral("SELECT 1")));
    }
    ASSERT_TRUE(servers.restart(GetParam()));
    LogCapture log;

    // The first statement on a connection that the restart cut finds the server gone: the
    // connection is reopened and the statement goes on. From then on the pool reconnects its idle
    // connections before handing them out.
    EXPECT_TRUE(selectOne());
    EXPECT_TRUE(selectOne());
    EXPECT_TRUE(selectOne());
    EXPECT_TRUE(log.contains(QStringLiteral("DatabaseConnectionPool: Successfully reconnected to the database")));

    // Beginning a transaction can be the first round trip too.
    ASSERT_TRUE(servers.restart(GetParam()));
    {
        SqlConnection connection;
        EXPECT_TRUE(connection.transaction());
        // A transaction that has done no work yet loses nothing with the server, so it can begin
        // on a reopened connection and go on to its commit.
        EXPECT_TRUE(SqlStatement::runKept(connection, QStringLiteral("SELECT 1"), {}, QStringLiteral("selecting one")));
        EXPECT_TRUE(connection.commit());
    }

    // A holder that ends inside a transaction finds a server lost since its last statement in its
    // rollback; the pool learns of it there, so the next holder gets a reconnected connection.
    {
        SqlConnection inTransaction;
        ASSERT_TRUE(inTransaction.transaction());
        ASSERT_TRUE(inTransaction.query().exec(QStringLiteral("SELECT 1")));
        // The server is lost while the transaction is open, and no statement follows, so the
        // rollback at the end of the scope is the first to notice.
        ASSERT_TRUE(servers.restart(GetParam()));
    }
    EXPECT_TRUE(selectOne());
}

TEST_P(ConnectionPoolTest, AStatementInATransactionThatDidWorkIsNotRepeatedAfterTheServerIsLost)
{
    ScopedServices servers({GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")});
    TestDatabase db(GetParam(), 5, servers);
    // Created outside the transaction, so the table survives the restart and can be counted at the
    // end.
    db.exec(QStringLiteral("CREATE TABLE ITEMS (ID INT)"));
    const auto insertItem = [](SqlConnection& connection, int id) {
        return SqlStatement::runKept(connection, QStringLiteral("INSERT INTO ITEMS (ID) VALUES (:id)"),
                                     SqlStatement::named({{QStringLiteral(":id"), id}}), QStringLiteral("insert item"));
    };
    {
        SqlConnection connection;
        ASSERT_TRUE(connection.transaction());
        ASSERT_TRUE(insertItem(connection, 1));
        ASSERT_TRUE(servers.restart(GetParam()));
        // Its first insert went with the server: going on alone would commit half of the work.
        EXPECT_FALSE(insertItem(connection, 2));
        // The transaction ended with the old server, so reporting a successful commit would hide
        // the loss of the first row.
        EXPECT_FALSE(connection.commit());
    }
    // A new holder gets a working connection again. The count of 0 shows that neither insert was
    // kept, the first being lost and the second never made on its own.
    SqlConnection connection;
    const DbResult<QSqlQuery*> counted = SqlStatement::runKept(connection, QStringLiteral("SELECT COUNT(*) FROM ITEMS"),
                                                               {}, QStringLiteral("counting items"));
    ASSERT_TRUE(counted);
    ASSERT_TRUE((*counted)->next());
    EXPECT_EQ((*counted)->value(0).toInt(), 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(ConnectionPoolTest);
