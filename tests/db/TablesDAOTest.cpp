#include "db/SqlConnection.h"
#include "db/TablesDAO.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class TablesDAOTest : public testing::TestWithParam<SqlDialect> { };

namespace {

const QString mismatchLine = QStringLiteral("[ERROR] Main: The version of database and executable do not match.");

}  // namespace

TEST_P(TablesDAOTest, TheBuiltSchemaVersionPassesTheGate)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    LogCapture log;
    const DbResult<QString> version = TablesDAO::selectVersion(connection);
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, QStringLiteral("2.11.2"));
    EXPECT_TRUE(TablesDAO::checkSchemaVersion(connection));
    EXPECT_EQ(log.count(QStringLiteral("[ERROR]")), 0);
}

TEST_P(TablesDAOTest, AnyOtherVersionFailsWithTheMismatchLine)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    for (const QString& stored : {QStringLiteral("2.11.1"), QStringLiteral("2.11.2 "), QStringLiteral("2.11.3")}) {
        db.exec(QStringLiteral("UPDATE VERSION SET CURRENT_VALUE = ?"), {stored});
        LogCapture log;
        EXPECT_FALSE(TablesDAO::checkSchemaVersion(connection)) << stored.toStdString();
        EXPECT_TRUE(log.contains(mismatchLine)) << stored.toStdString();
    }
    db.exec(QStringLiteral("DELETE FROM VERSION"));
    EXPECT_TRUE(TablesDAO::selectVersion(connection).isNotFound());
    LogCapture log;
    EXPECT_FALSE(TablesDAO::checkSchemaVersion(connection));
    EXPECT_TRUE(log.contains(mismatchLine));
}

TEST_P(TablesDAOTest, MissingVersionTableStopsAtTheProbe)
{
    TestDatabase db(GetParam(), 10, TestServices::shared(), TestDatabase::Schema::Empty);
    SqlConnection connection;
    const DbStatus probed = TablesDAO::checkSchemaTable(connection, QStringLiteral("VERSION"));
    ASSERT_TRUE(probed.isFailure());
    EXPECT_EQ(probed.error().attempted(), QStringLiteral("checking the schema table VERSION"));
    EXPECT_TRUE(probed.error().sqlError().isValid());
    LogCapture log;
    EXPECT_FALSE(TablesDAO::checkSchemaVersion(connection));
    EXPECT_EQ(log.count(QStringLiteral(
                  "[ERROR] Main: The database schema cannot be checked: checking the schema table VERSION (")),
              1);
    EXPECT_FALSE(log.contains(mismatchLine));
}

TEST_P(TablesDAOTest, WithoutConnectionOnlyTheProbeComplains)
{
    TestDatabase db(GetParam(), 1);
    SqlConnection holder;  // takes the only connection
    LogCapture log;
    SqlConnection connection;
    EXPECT_FALSE(TablesDAO::checkSchemaVersion(connection));
    EXPECT_EQ(log.count(QStringLiteral("[ERROR] Main: The database schema cannot be checked: checking the schema "
                                       "table VERSION (no connection)")),
              1);
    EXPECT_FALSE(log.contains(QStringLiteral("Main: Can't get current version")));
    EXPECT_FALSE(log.contains(mismatchLine));
}

// Columns that upgrade steps added under the same version: each missing one is named with the
// upgrade script of the database's dialect; a column that is there, in any case, counts.
TEST_P(TablesDAOTest, ColumnsAddedUnderTheVersionAreCheckedBesideIt)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    {
        LogCapture log;
        EXPECT_TRUE(TablesDAO::checkSchemaColumns(connection));
        EXPECT_EQ(log.count(QStringLiteral("[ERROR]")), 0);
    }
    db.exec(QStringLiteral("ALTER TABLE DICOM_MPPS DROP COLUMN DATASET"));
    const QString script = GetParam() == SqlDialect::Postgres ? QStringLiteral("upgrade-postgresql.sql")
                                                              : QStringLiteral("upgrade-mysql.sql");
    LogCapture log;
    EXPECT_FALSE(TablesDAO::checkSchemaColumns(connection));
    EXPECT_TRUE(TablesDAO::checkSchemaVersion(connection)) << "the version gate itself is unchanged";
    EXPECT_EQ(log.count(QStringLiteral("[ERROR] Main: The database lacks the column DICOM_MPPS.DATASET that this "
                                       "executable needs. Please run the upgrade script db/schema/%1 on the database")
                            .arg(script)),
              1);
    EXPECT_EQ(log.count(QStringLiteral("[ERROR]")), 1);
}

TEST_P(TablesDAOTest, StatisticsCountTheSixTables)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    const DbResult<TablesDAO::Statistics> empty = TablesDAO::collectStatistics(connection);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->studies, 0);
    EXPECT_EQ(empty->performedSteps, 0);

    for (int i = 0; i < 3; ++i)
        db.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID) VALUES (?)"), {QStringLiteral("1.2.%1").arg(i)});
    db.exec(QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (PID) VALUES ('p')"));
    db.exec(QStringLiteral("INSERT INTO DICOM_MPPS (SOP_INSTANCE_UID) VALUES ('1.3'), ('1.4')"));
    const DbResult<TablesDAO::Statistics> counted = TablesDAO::collectStatistics(connection);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->studies, 3);
    EXPECT_EQ(counted->series, 0);
    EXPECT_EQ(counted->objects, 0);
    EXPECT_EQ(counted->requestedProcedures, 1);
    EXPECT_EQ(counted->scheduledSteps, 0);
    EXPECT_EQ(counted->performedSteps, 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(TablesDAOTest);
