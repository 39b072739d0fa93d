#include "db/SqlConnection.h"
#include "notify/EventSource.h"
#include "core/KnownFolders.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "pipeline/StoreFile.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What the database says it did, from its own statistics of the one pooled connection.
struct DatabaseCounters {
    // Statements of the index run (SELECT, INSERT, INSERT ... SELECT, UPDATE, DELETE).
    qint64 statements = 0;
    // Statements prepared: on MariaDB every prepare so far, on PostgreSQL the statements the
    // session keeps prepared (a statement deallocated again leaves the count).
    qint64 prepared = 0;
    // PostgreSQL counts transactions; MariaDB counts a commit for every statement, also for one
    // inside a transaction, and one more for the transaction's COMMIT.
    qint64 commits = 0;

    DatabaseCounters operator-(const DatabaseCounters& other) const
    {
        return {statements - other.statements, prepared - other.prepared, commits - other.commits};
    }
};

bool execute(QSqlQuery& query, const QString& sql)
{
    const bool ran = query.exec(sql);
    EXPECT_TRUE(ran) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return ran;
}

// MariaDB counts per session. The statements are the executions of the session's prepared
// statements, as PostgreSQL's plans count them: the statements of the index's triggers run inside
// the server and are not the client's (MariaDB's Com_insert and Com_update would count them too).
DatabaseCounters mySqlCounters(QSqlQuery& query)
{
    QHash<QString, qint64> status;
    if (execute(query,
                QStringLiteral("SHOW SESSION STATUS WHERE Variable_name IN ('Com_stmt_execute', "
                               "'Com_stmt_prepare', 'Handler_commit')"))) {
        while (query.next())
            status.insert(query.value(0).toString(), query.value(1).toLongLong());
    }
    return {status.value(QStringLiteral("Com_stmt_execute")), status.value(QStringLiteral("Com_stmt_prepare")),
            status.value(QStringLiteral("Handler_commit"))};
}

// PostgreSQL: the executions of the statements the session keeps prepared (each plans one), and
// the database's commits, which the session hands in when it goes idle after the forced flush.
DatabaseCounters postgresCounters(QSqlQuery& query)
{
    DatabaseCounters counters;
    if (!execute(query, QStringLiteral("SELECT pg_stat_force_next_flush()")))
        return counters;
    if (execute(query, QStringLiteral("SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()"))
        && query.next())
        counters.commits = query.value(0).toLongLong();
    if (execute(query,
                QStringLiteral("SELECT COUNT(*), COALESCE(SUM(generic_plans + custom_plans), 0) FROM "
                               "pg_prepared_statements"))
        && query.next()) {
        counters.prepared = query.value(0).toLongLong();
        counters.statements = query.value(1).toLongLong();
    }
    return counters;
}

DatabaseCounters readCounters(SqlDialect dialect)
{
    SqlConnection connection;
    EXPECT_TRUE(connection.isOpen());
    QSqlQuery query(connection.database());
    return dialect == SqlDialect::MySql ? mySqlCounters(query) : postgresCounters(query);
}

const char* const studyRoot = "1.2.826.0.1.3680043.2.1125.9.2.";
const char* const seriesRoot = "1.2.826.0.1.3680043.2.1125.9.3.";
const char* const objectRoot = "1.2.826.0.1.3680043.2.1125.9.1.";

// The pool has one connection, so every statement of the store road runs on the connection whose
// statistics are read.
class StoreStatementCostTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings());
        ASSERT_TRUE(RegionalArchiveSettings::instance()->loadSettings());
        db.exec(
            QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
            {dir.filePath(QStringLiteral("store")), 100000});
        pipeline = std::make_unique<StoreDicomFileOperationManager>(events, folders, retrieved);
    }

    // Stores one new object, of a new study when asked, else of the first study's series.
    bool storeObject(bool newStudy)
    {
        const int number = ++stored;
        const QByteArray study = studyRoot + QByteArray::number(newStudy ? number : 0);
        const QByteArray series = seriesRoot + QByteArray::number(newStudy ? number : 0);
        const QByteArray object = objectRoot + QByteArray::number(number);
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        ct->putAndInsertString(DCM_StudyInstanceUID, study.constData());
        ct->putAndInsertString(DCM_SeriesInstanceUID, series.constData());
        ct->putAndInsertString(DCM_SOPInstanceUID, object.constData());
        const QString path = dir.filePath(QStringLiteral("tmp/%1").arg(number));
        EXPECT_TRUE(TestDatasets::save(*ct, path));
        return storeFile(*pipeline, {path, QStringLiteral("COST_SCU"), QString(), QString()}).succeeded;
    }

    TestDatabase db{GetParam(), 1};
    QTemporaryDir dir;
    EventSource events;
    KnownFolders folders;
    RegionalArchiveRetrievedObjects retrieved;
    std::unique_ptr<StoreDicomFileOperationManager> pipeline;
    int stored = 0;
};

}  // namespace

TEST_P(StoreStatementCostTest, AStoredObjectCostsAFewStatementsPreparedOnceAndOneTransactionThatWrites)
{
    struct Case {
        const char* name;
        bool newStudy;
        // An object of a series stored before: the one statement that checks the index and writes
        // the object row. A new study: the look-up, then its study, series, status and object rows.
        int statements;
        // PostgreSQL: that one statement; the look-up's read and the one transaction that writes.
        int transactions;
        // MariaDB: a commit per statement, and one for the transaction of several rows.
        int mySqlCommits;
    };
    const Case cases[] = {
        {"an object of a stored series", false, 1, 1, 1},
        {"the first object of a new study", true, 5, 2, 6},
    };
    constexpr int objects = 5;
    ASSERT_TRUE(storeObject(false));
    for (const Case& kind : cases) {
        SCOPED_TRACE(kind.name);
        // The first of its kind prepares what it needs.
        ASSERT_TRUE(storeObject(kind.newStudy));
        const DatabaseCounters before = readCounters(GetParam());
        const DatabaseCounters reading = readCounters(GetParam()) - before;
        const DatabaseCounters start = readCounters(GetParam());
        for (int i = 0; i < objects; ++i)
            ASSERT_TRUE(storeObject(kind.newStudy));
        const DatabaseCounters cost = readCounters(GetParam()) - start - reading;

        EXPECT_GE(cost.statements, objects);
        EXPECT_LE(cost.statements, objects * kind.statements);
        EXPECT_EQ(cost.prepared, 0);
        EXPECT_GE(cost.commits, objects);
        EXPECT_LE(cost.commits, objects * (GetParam() == SqlDialect::MySql ? kind.mySqlCommits : kind.transactions));
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(StoreStatementCostTest);
