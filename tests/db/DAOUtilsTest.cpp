/*
 * Checks the helpers that produce SQL text, first as plain string functions and then, for the AE
 * title query and the row reader, against a live database. The string tests compare whole results,
 * leading blank included, so a change in spacing or placeholder count shows up. The parameterised
 * fixture holds no state: its tests build a TestDatabase for the dialect at hand and open a
 * SqlConnection after it.
 */
#include "db/DAOUtils.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QSqlError>

#include <gtest/gtest.h>

TEST(DAOUtils, AutoIncrementValueFollowsTheDriverNameExactly)
{
    const QString table = QStringLiteral("DICOM_STORAGE_DEVICES");
    EXPECT_EQ(DAOUtils::autoIncrementValue(QStringLiteral("QMYSQL"), table), QStringLiteral("NULL"));
    EXPECT_EQ(DAOUtils::autoIncrementValue(QStringLiteral("QPSQL"), table),
              QStringLiteral("nextval('DICOM_STORAGE_DEVICES_SEQUENCE')"));
    // The driver name is compared with case: lower-case qmysql does not count as MySQL and gets
    // the sequence expression, just as QPSQL does.
    EXPECT_EQ(DAOUtils::autoIncrementValue(QStringLiteral("qmysql"), table),
              QStringLiteral("nextval('DICOM_STORAGE_DEVICES_SEQUENCE')"));
}

TEST(DAOUtils, UidListConditionNamesTheLevelsUidColumn)
{
    EXPECT_EQ(uidListCondition(UidListLevel::Study, 1), QStringLiteral(" WHERE d_stud.STUDY_UID IN (?)"));
    EXPECT_EQ(uidListCondition(UidListLevel::Series, 3), QStringLiteral(" WHERE d_ser.SERIES_UID IN (?,?,?)"));
    EXPECT_EQ(uidListCondition(UidListLevel::Object, 2), QStringLiteral(" WHERE d_obj.SOP_INSTANCE_UID IN (?,?)"));
    // Numbers 4 and 0 belong to no level, so the result is an empty text rather than a condition
    // without a column, even though a count of 3 was given.
    EXPECT_EQ(uidListCondition(4, 3), QString());
    EXPECT_EQ(uidListCondition(0, 3), QString());
}

TEST(DAOUtils, OrderByTakesColumnsOnlyFromTheKeyMaps)
{
    struct Case {
        const char* key;
        bool ascending;
        int keySet;
        const char* expected;
    };
    // The same key can lead to different columns: modality gives MODALITIES for studies but
    // MODALITY for the worklist, and status is known to the worklist but not to studies. STUDY_UID
    // is a real column, yet it is not a key and so yields an empty clause.
    const Case cases[] = {
        {"PatientName", false, SortKeySet::Study, "ORDER BY PATIENT_NAME DESC"},
        {"date", true, SortKeySet::Study, "ORDER BY STUDY_DATE ASC"},
        {"MODALITY", true, SortKeySet::Study, "ORDER BY MODALITIES ASC"},
        {"status", true, SortKeySet::Worklist, "ORDER BY STEP_STATUS ASC"},
        {"patientId", false, SortKeySet::Worklist, "ORDER BY PID DESC"},
        {"accessionNumber", true, SortKeySet::Worklist, "ORDER BY ACCESSION_NUMBER ASC"},
        {"modality", true, SortKeySet::Worklist, "ORDER BY MODALITY ASC"},
        {"status", true, SortKeySet::Study, ""},
        {"", true, SortKeySet::Study, ""},
        // whatever the request names, nothing but a mapped column reaches the statement
        {"PID; DROP TABLE DICOM_STUDIES", true, SortKeySet::Study, ""},
        {"STUDY_UID", true, SortKeySet::Study, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orderByClause(QString::fromLatin1(c.key), c.ascending, c.keySet), QString::fromLatin1(c.expected))
            << c.key;
    }
    EXPECT_EQ(worklistSortColumn(QStringLiteral("patientId")), QStringLiteral("PID"));
    EXPECT_EQ(procedureSortColumn(QStringLiteral("status")), QString());
    // Keys match without regard to case, so the all-lower-case spelling still finds the study
    // column, which differs from the worklist's ACCESSION_NUMBER.
    EXPECT_EQ(studySortColumn(QStringLiteral("accessionnumber")), QStringLiteral("STUDY_ACCESSION_NUMBER"));
}

class DAOUtilsDatabaseTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(DAOUtilsDatabaseTest, AeTitleListHoldsTheTitlesOfOneTypeInRowIdOrder)
{
    TestDatabase db(GetParam());
    // B_PEER goes in before A_PEER, so that row id order and alphabetical order differ, and WEB
    // has another type, so that a missing filter would show.
    for (const auto& [title, type] : {std::pair{"B_PEER", 1}, std::pair{"WEB", 2}, std::pair{"A_PEER", 1}})
        db.exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) "
                               "VALUES (?, 'd', '127.0.0.1', 104, 7, ?)"),
                {QString::fromLatin1(title), type});
    SqlConnection connection;
    QSqlQuery& query = connection.query();
    ASSERT_TRUE(query.prepare(aeTitleSelectQuery()));
    query.bindValue(QStringLiteral(":type"), 1);
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    QStringList titles;
    while (query.next()) {
        titles << query.value(QStringLiteral("AE_TITLE")).toString();
        // The insert leaves this column and the certificate name unset; both must read back as
        // empty text.
        EXPECT_EQ(query.value(QStringLiteral("TRANSFER_SYNTAX")).toString(), QString());
        EXPECT_EQ(query.value(QStringLiteral("CERT_FILE_NAME")).toString(), QString());
    }
    EXPECT_EQ(titles, (QStringList{"B_PEER", "A_PEER"}));
}

TEST_P(DAOUtilsDatabaseTest, RowsThatEndInAFailedStatementAreAFailureNotAShortList)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("CREATE TABLE ITEMS (N INT)"));
    db.exec(QStringLiteral("INSERT INTO ITEMS (N) VALUES (1), (2), (3), (4)"));
    SqlConnection connection;
    // The third row divides by zero. PostgreSQL sends the rows before it and then the error, while
    // they are read; MySQL answers such a division with NULL.
    const bool postgres = GetParam() == SqlDialect::Postgres;
    // MySQL needs DIV because its slash yields a decimal. For N from 1 to 4 the quotients are 12 /
    // 2 = 6, 12 / 1 = 12, 12 / 0 and 12 / -1 = -12. Executing succeeds in both dialects, so the
    // division error can surface only in the status that readRows returns.
    ASSERT_TRUE(connection.query().exec(postgres ? QStringLiteral("SELECT 12 / (3 - N) AS Q FROM ITEMS")
                                                 : QStringLiteral("SELECT 12 DIV (3 - N) AS Q FROM ITEMS")));
    QStringList read;
    // The callback receives rows as they are read, so the list keeps what arrived before an error.
    // It asks isNull first, because text alone would not set a NULL apart.
    const DbStatus complete = SqlStatement::readRows(
        connection, connection.query(),
        [&read](const SqlColumns& row) { read << (row.isNull("Q") ? QStringLiteral("NULL") : row.text("Q")); },
        QStringLiteral("reading ITEMS"));
    if (postgres) {
        // Two rows have been delivered by now, so a caller must check the status before it treats
        // the collected rows as complete.
        ASSERT_TRUE(complete.isFailure());
        EXPECT_EQ(complete.error().attempted(), QStringLiteral("reading ITEMS"));
        EXPECT_EQ(read, (QStringList{"6", "12"}));
    } else {
        EXPECT_TRUE(complete);
        EXPECT_EQ(read, (QStringList{"6", "12", "NULL", "-12"}));
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(DAOUtilsDatabaseTest);
