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
    LogCapture log;
    QString version;
    EXPECT_TRUE(TablesDAO::selectVersion(version, nullptr));
    EXPECT_EQ(version, QStringLiteral("2.11.2"));
    EXPECT_TRUE(TablesDAO::checkSchemaVersion(nullptr));
    EXPECT_EQ(log.count(QStringLiteral("[ERROR]")), 0);
}

TEST_P(TablesDAOTest, AnyOtherVersionFailsWithTheMismatchLine)
{
    TestDatabase db(GetParam());
    for (const QString& stored : {QStringLiteral("2.11.1"), QStringLiteral("2.11.2 "), QStringLiteral("2.11.3")}) {
        db.exec(QStringLiteral("UPDATE VERSION SET CURRENT_VALUE = ?"), {stored});
        LogCapture log;
        EXPECT_FALSE(TablesDAO::checkSchemaVersion(nullptr)) << stored.toStdString();
        EXPECT_TRUE(log.contains(mismatchLine)) << stored.toStdString();
    }
    db.exec(QStringLiteral("DELETE FROM VERSION"));
    LogCapture log;
    EXPECT_FALSE(TablesDAO::checkSchemaVersion(nullptr));
    EXPECT_TRUE(log.contains(mismatchLine));
}

TEST_P(TablesDAOTest, MissingVersionTableStopsAtTheProbe)
{
    TestDatabase db(GetParam(), 10, TestServices::shared(), TestDatabase::Schema::Empty);
    LogCapture log;
    EXPECT_FALSE(TablesDAO::checkSchemaVersion(nullptr));
    // Both drivers prepare on the server, so the missing table already fails the prepare.
    EXPECT_TRUE(log.contains(
        QStringLiteral("[WARN] Storage Module: Error during checking schema tables. Cannot prepare query (")));
    EXPECT_FALSE(log.contains(mismatchLine));
}

TEST_P(TablesDAOTest, WithoutConnectionOnlyTheProbeComplains)
{
    TestDatabase db(GetParam(), 1);
    SqlConnection holder;  // takes the only connection
    LogCapture log;
    EXPECT_FALSE(TablesDAO::checkSchemaVersion(nullptr));
    EXPECT_EQ(log.count(QStringLiteral("[ERROR] Storage Module: TablesDAO: Cannot open connection (no connection)")),
              1);
    EXPECT_FALSE(log.contains(QStringLiteral("Main: Can't get current version")));
    EXPECT_FALSE(log.contains(mismatchLine));
}

TEST_P(TablesDAOTest, StatisticsCountTheSixTables)
{
    TestDatabase db(GetParam());
    TablesDAO::Statistics empty;
    empty.studies = 99;
    ASSERT_TRUE(TablesDAO::collectStatistics(empty, nullptr));
    EXPECT_EQ(empty.studies, 0);
    EXPECT_EQ(empty.performedSteps, 0);

    for (int i = 0; i < 3; ++i)
        db.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID) VALUES (?)"), {QStringLiteral("1.2.%1").arg(i)});
    db.exec(QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (PID) VALUES ('p')"));
    db.exec(QStringLiteral("INSERT INTO DICOM_MPPS (SOP_INSTANCE_UID) VALUES ('1.3'), ('1.4')"));
    TablesDAO::Statistics counted;
    ASSERT_TRUE(TablesDAO::collectStatistics(counted, nullptr));
    EXPECT_EQ(counted.studies, 3);
    EXPECT_EQ(counted.series, 0);
    EXPECT_EQ(counted.objects, 0);
    EXPECT_EQ(counted.requestedProcedures, 1);
    EXPECT_EQ(counted.scheduledSteps, 0);
    EXPECT_EQ(counted.performedSteps, 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(TablesDAOTest);
