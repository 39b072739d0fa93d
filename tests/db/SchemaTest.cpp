#include "db/SqlConnection.h"
#include "db/SqlSavepoint.h"
#include "dicom/records/DicomDateTime.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QSqlError>

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>

class SchemaTest : public testing::TestWithParam<SqlDialect> {
protected:
    bool postgres() const { return GetParam() == SqlDialect::Postgres; }

    // An explicit id the way the server's inserts name one: from the table's sequence or NULL.
    QString explicitId(const QString& table) const
    {
        return postgres() ? QStringLiteral("nextval('%1_SEQUENCE')").arg(table) : QStringLiteral("NULL");
    }

    struct Column {
        QString table, name, type;
        int length;
        QString nullable, defaultValue;
    };

    // Every column of the database with its type, width, nullability and default, in table and
    // declaration order.
    std::vector<Column> columns(const TestDatabase& db) const
    {
        QSqlQuery query = db.exec(
            QStringLiteral("SELECT UPPER(TABLE_NAME), UPPER(COLUMN_NAME), DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, "
                           "IS_NULLABLE, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = %1 "
                           "ORDER BY 1, ORDINAL_POSITION")
                .arg(postgres() ? QStringLiteral("current_schema()") : QStringLiteral("DATABASE()")));
        std::vector<Column> result;
        while (query.next())
            result.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                              query.value(3).isNull() ? -1 : query.value(3).toInt(), query.value(4).toString(),
                              query.value(5).toString()});
        return result;
    }

    // The same columns in a form that compares and prints.
    static QStringList described(const std::vector<Column>& columns)
    {
        QStringList lines;
        for (const Column& column : columns)
            lines << QStringLiteral("%1.%2 %3(%4) nullable %5 default %6")
                         .arg(column.table, column.name, column.type)
                         .arg(column.length)
                         .arg(column.nullable, column.defaultValue);
        return lines;
    }

    static int count(const TestDatabase& db, const QString& table)
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    }

    // One study with two series of two objects each on one storage; returns the study id.
    static int insertStudyTree(const TestDatabase& db, const QString& prefix)
    {
        if (count(db, QStringLiteral("DICOM_STORAGE_DEVICES")) == 0)
            db.exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH) VALUES ('/data')"));
        const int device = db.scalar(QStringLiteral("SELECT MIN(ID) FROM DICOM_STORAGE_DEVICES")).toInt();
        db.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID, PATIENT_NAME) VALUES (?, ?)"),
                {prefix, QStringLiteral("\xF0\xA0\xAE\xB7野^Ärzte")});
        const int study
            = db.scalar(QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = ?"), {prefix}).toInt();
        for (int s = 1; s <= 2; ++s) {
            const QString seriesUid = QStringLiteral("%1.%2").arg(prefix).arg(s);
            db.exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_NUMBER) VALUES (?, ?, ?)"),
                    {study, seriesUid, s});
            const int series
                = db.scalar(QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = ?"), {seriesUid}).toInt();
            db.exec(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) VALUES (?, ?)"),
                    {series, QVariant(2.11f)});
            for (int o = 1; o <= 2; ++o)
                db.exec(QStringLiteral("INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, STORAGE_DEVICE_ID) "
                                       "VALUES (?, ?, ?)"),
                        {series, QStringLiteral("%1.%2").arg(seriesUid).arg(o), device});
        }
        return study;
    }
};

TEST_P(SchemaTest, SetupScriptLoadsAnEmptyDatabaseOnceAndLeavesItAfterwards)
{
    TestDatabase db(GetParam(), 10, TestServices::shared(), TestDatabase::Schema::Empty);
    const auto runScript = [&] { return db.runLoadSchema(); };
    EXPECT_TRUE(runScript().contains(QStringLiteral("schema loaded")));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT CURRENT_VALUE FROM VERSION")).toString(), QStringLiteral("2.11.2"));
    db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('kept', 'x')"));
    EXPECT_TRUE(runScript().contains(QStringLiteral("already has a schema")));
    EXPECT_EQ(count(db, QStringLiteral("SETTINGS")), 1);
    EXPECT_EQ(count(db, QStringLiteral("VERSION")), 1);
}

// An older load had narrow DICOM text columns; the script's upgrade steps make it a fresh load's
// equal, and running them again changes nothing.
TEST_P(SchemaTest, UpgradeStepsWidenTheTextColumnsOfAnOlderLoad)
{
    const TestDatabase fresh(GetParam());
    const TestDatabase older(GetParam());
    const QStringList notDicomTexts = {QStringLiteral("SETTINGS.VALUE"), QStringLiteral("NOTIFICATION_EVENTS.CONTEXT")};
    for (const Column& column : columns(older)) {
        const bool wide = column.type == QLatin1String("text") || column.length == 768;
        if (!wide || notDicomTexts.contains(column.table + QLatin1Char('.') + column.name))
            continue;
        older.exec(QStringLiteral("ALTER TABLE %1 %2 %3 VARCHAR(16)")
                       .arg(column.table, postgres() ? QStringLiteral("ALTER COLUMN") : QStringLiteral("MODIFY"),
                            postgres() ? column.name + QStringLiteral(" TYPE") : column.name));
    }
    const QStringList current = described(columns(fresh));
    ASSERT_NE(described(columns(older)), current);

    EXPECT_TRUE(older.runLoadSchema().contains(QStringLiteral("upgrade steps applied")));
    EXPECT_EQ(described(columns(older)), current);
    EXPECT_TRUE(older.runLoadSchema().contains(QStringLiteral("upgrade steps applied")));
    EXPECT_EQ(described(columns(older)), current);

    const QString description(300, QChar(0x00e9));
    older.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID, STUDY_DESCRIPTION) VALUES ('1.2.3', ?)"),
               {description});
    EXPECT_EQ(older.scalar(QStringLiteral("SELECT STUDY_DESCRIPTION FROM DICOM_STUDIES")).toString(), description);
}

// An older load had no canonical date and time columns: the upgrade steps add them and fill them
// from the stored values exactly as the store does (NULL for what is not a valid date or time).
TEST_P(SchemaTest, UpgradeStepsFillTheCanonicalDatesAndTimesOfStoredRows)
{
    const TestDatabase older(GetParam());
    for (const char* statement : {"ALTER TABLE DICOM_STUDIES DROP COLUMN STUDY_DATE_CANONICAL",
                                  "ALTER TABLE DICOM_STUDIES DROP COLUMN STUDY_TIME_CANONICAL",
                                  "ALTER TABLE DICOM_SERIES DROP COLUMN SERIES_DATE_CANONICAL",
                                  "ALTER TABLE DICOM_SERIES DROP COLUMN SERIES_TIME_CANONICAL"})
        older.exec(QString::fromLatin1(statement));
    const std::pair<const char*, const char*> stored[] = {
        {"20240105", "101500.123"},  {"1997.04.24", "10:15:00"},
        {"20240230", "235960"},      {"20230229", "10:15"},
        {"20000229", "10"},          {"19000229", "1015"},
        {"2024-01-05", "250000"},    {"20241301", "1061"},
        {" 20240105", "10:15:00.5"}, {"", "101500."},
        {"2024010a", "10:1500"},
    };
    const TestDatabase fresh(GetParam());
    for (size_t i = 0; i < std::size(stored); ++i) {
        const QString uid = QStringLiteral("1.9.%1").arg(i);
        older.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID, STUDY_DATE, STUDY_TIME) VALUES (?, ?, ?)"),
                   {uid, QString::fromLatin1(stored[i].first), QString::fromLatin1(stored[i].second)});
        older.exec(
            QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_DATE, SERIES_TIME) SELECT ID, "
                           "STUDY_UID, STUDY_DATE, STUDY_TIME FROM DICOM_STUDIES WHERE STUDY_UID = ?"),
            {uid});
    }
    EXPECT_TRUE(older.runLoadSchema().contains(QStringLiteral("upgrade steps applied")));
    EXPECT_EQ(described(columns(older)), described(columns(fresh)));
    const auto text = [](const QVariant& value) { return value.isNull() ? QString() : value.toString(); };
    for (size_t i = 0; i < std::size(stored); ++i) {
        const QVariantList uid{QStringLiteral("1.9.%1").arg(i)};
        const QString date = QString::fromLatin1(stored[i].first);
        const QString time = QString::fromLatin1(stored[i].second);
        EXPECT_EQ(text(older.scalar(
                      QStringLiteral("SELECT STUDY_DATE_CANONICAL FROM DICOM_STUDIES WHERE STUDY_UID = ?"), uid)),
                  DicomDateTime::canonicalDate(date))
            << stored[i].first;
        EXPECT_EQ(text(older.scalar(
                      QStringLiteral("SELECT STUDY_TIME_CANONICAL FROM DICOM_STUDIES WHERE STUDY_UID = ?"), uid)),
                  DicomDateTime::canonicalTime(time))
            << stored[i].second;
        EXPECT_EQ(text(older.scalar(
                      QStringLiteral("SELECT SERIES_DATE_CANONICAL FROM DICOM_SERIES WHERE SERIES_UID = ?"), uid)),
                  DicomDateTime::canonicalDate(date))
            << stored[i].first;
        EXPECT_EQ(text(older.scalar(
                      QStringLiteral("SELECT SERIES_TIME_CANONICAL FROM DICOM_SERIES WHERE SERIES_UID = ?"), uid)),
                  DicomDateTime::canonicalTime(time))
            << stored[i].second;
    }
}

// An older load had no summaries: the upgrade steps add them, count the stored rows into them, and
// running them again changes nothing; the triggers keep them from then on.
TEST_P(SchemaTest, UpgradeStepsCountTheSummariesOfStoredRows)
{
    const TestDatabase fresh(GetParam());
    const TestDatabase older(GetParam());
    const QStringList olderLoad = postgres()
        ? QStringList{QStringLiteral("DROP TRIGGER DICOM_STUDIES_SUMMARY_TRG ON DICOM_STUDIES"),
                      QStringLiteral("DROP TRIGGER DICOM_SERIES_SUMMARY_TRG ON DICOM_SERIES"),
                      QStringLiteral("DROP TRIGGER DICOM_OBJECTS_SUMMARY_TRG ON DICOM_OBJECTS")}
        : QStringList{QStringLiteral("DROP TRIGGER DICOM_STUDIES_SUMMARY_INSERT"),
                      QStringLiteral("DROP TRIGGER DICOM_SERIES_SUMMARY_INSERT"),
                      QStringLiteral("DROP TRIGGER DICOM_SERIES_SUMMARY_DELETE"),
                      QStringLiteral("DROP TRIGGER DICOM_SERIES_SUMMARY_UPDATE"),
                      QStringLiteral("DROP TRIGGER DICOM_OBJECTS_SUMMARY_INSERT"),
                      QStringLiteral("DROP TRIGGER DICOM_OBJECTS_SUMMARY_DELETE")};
    for (const QString& statement : olderLoad
             + QStringList{QStringLiteral("DROP TABLE SERIES_SUMMARIES"), QStringLiteral("DROP TABLE STUDY_SUMMARIES")})
        older.exec(statement);
    const int study = insertStudyTree(older, QStringLiteral("1.7"));
    older.exec(QStringLiteral("UPDATE DICOM_SERIES SET SERIES_MODALITY = 'MR' WHERE SERIES_UID = '1.7.1'"));
    older.exec(QStringLiteral("UPDATE DICOM_SERIES SET SERIES_MODALITY = 'CT' WHERE SERIES_UID = '1.7.2'"));
    older.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID) VALUES ('1.8')"));
    const auto summaries = [&] {
        QStringList rows;
        QSqlQuery query = older.exec(QStringLiteral(
            "SELECT stud.STUDY_UID, summ.NUMBER_OF_SERIES, summ.NUMBER_OF_OBJECTS, summ.MODALITIES_IN_STUDY FROM "
            "DICOM_STUDIES stud JOIN STUDY_SUMMARIES summ ON summ.STUDY_ID = stud.ID ORDER BY stud.STUDY_UID"));
        while (query.next())
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                             query.value(3).toString());
        query = older.exec(QStringLiteral("SELECT ser.SERIES_UID, summ.NUMBER_OF_OBJECTS FROM DICOM_SERIES ser JOIN "
                                          "SERIES_SUMMARIES summ ON summ.SERIES_ID = ser.ID ORDER BY ser.SERIES_UID"));
        while (query.next())
            rows << QStringLiteral("%1 %2").arg(query.value(0).toString(), query.value(1).toString());
        return rows;
    };
    const QStringList counted{QStringLiteral("1.7 2 4 CT\\MR"), QStringLiteral("1.8 0 0 "), QStringLiteral("1.7.1 2"),
                              QStringLiteral("1.7.2 2")};

    EXPECT_TRUE(older.runLoadSchema().contains(QStringLiteral("upgrade steps applied")));
    EXPECT_EQ(described(columns(older)), described(columns(fresh)));
    EXPECT_EQ(summaries(), counted);
    EXPECT_TRUE(older.runLoadSchema().contains(QStringLiteral("upgrade steps applied")));
    EXPECT_EQ(summaries(), counted);

    older.exec(QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '1.7.2.1'"));
    older.exec(QStringLiteral("DELETE FROM DICOM_SERIES WHERE SERIES_UID = '1.7.1'"));
    EXPECT_EQ(older.scalar(QStringLiteral("SELECT NUMBER_OF_OBJECTS FROM STUDY_SUMMARIES WHERE STUDY_ID = ?"), {study})
                  .toInt(),
              1);
    EXPECT_EQ(
        older.scalar(QStringLiteral("SELECT MODALITIES_IN_STUDY FROM STUDY_SUMMARIES WHERE STUDY_ID = ?"), {study})
            .toString(),
        QStringLiteral("CT"));
}

TEST_P(SchemaTest, StudyDeleteTakesSeriesStatusesAndObjectsWithIt)
{
    TestDatabase db(GetParam());
    const int doomed = insertStudyTree(db, QStringLiteral("1.2.840.1"));
    insertStudyTree(db, QStringLiteral("1.2.840.2"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT PATIENT_NAME FROM DICOM_STUDIES WHERE ID = ?"), {doomed}).toString(),
              QStringLiteral("\xF0\xA0\xAE\xB7野^Ärzte"));

    db.exec(QStringLiteral("DELETE FROM DICOM_STUDIES WHERE STUDY_UID = '1.2.840.1'"));
    EXPECT_EQ(count(db, QStringLiteral("DICOM_SERIES")), 2);
    EXPECT_EQ(count(db, QStringLiteral("SERIES_STATUSES")), 2);
    EXPECT_EQ(count(db, QStringLiteral("DICOM_OBJECTS")), 4);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_SERIES WHERE STUDY_ID = ?"), {doomed}).toInt(), 0);

    db.exec(QStringLiteral("DELETE FROM DICOM_SERIES WHERE SERIES_UID = '1.2.840.2.1'"));
    EXPECT_EQ(count(db, QStringLiteral("SERIES_STATUSES")), 1);
    EXPECT_EQ(count(db, QStringLiteral("DICOM_OBJECTS")), 2);
    EXPECT_EQ(count(db, QStringLiteral("DICOM_STORAGE_DEVICES")), 1);
}

TEST_P(SchemaTest, StorageThatStillHoldsObjectsCannotBeDeleted)
{
    TestDatabase db(GetParam());
    insertStudyTree(db, QStringLiteral("1.2.3"));
    const int device = db.scalar(QStringLiteral("SELECT ID FROM DICOM_STORAGE_DEVICES")).toInt();
    {
        SqlConnection connection;
        EXPECT_FALSE(
            connection.query().exec(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES WHERE ID = %1").arg(device)));
    }
    db.exec(QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE STORAGE_DEVICE_ID = ?"), {device});
    db.exec(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES WHERE ID = ?"), {device});
    EXPECT_EQ(count(db, QStringLiteral("DICOM_STORAGE_DEVICES")), 0);
}

TEST_P(SchemaTest, ProcedureDeleteTakesItsStepsButNotPerformedOrUnifiedSteps)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (ID, STUDY_UID) VALUES (%1, '1.9')")
                .arg(explicitId(QStringLiteral("DICOM_REQUESTED_PROC"))));
    const int procedure = db.scalar(QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC")).toInt();
    db.exec(QStringLiteral(
                "INSERT INTO DICOM_SCHEDULED_PROC_STEP (REQUESTED_PROC_ID, STEP_STATUS) VALUES (?, 'COMPLETED')"),
            {procedure});
    db.exec(QStringLiteral("INSERT INTO DICOM_MPPS (SOP_INSTANCE_UID, REQUESTED_PROC_ID) VALUES ('1.9.1', ?)"),
            {procedure});
    db.exec(QStringLiteral(
                "INSERT INTO UNIFIED_PROCEDURE_STEP (ID, REQUESTED_PROCEDURE_ID, INSTANCE_UID) VALUES (%1, ?, '1.9.2')")
                .arg(postgres() ? QStringLiteral("nextval('DICOM_UPS_SEQUENCE')") : QStringLiteral("NULL")),
            {procedure});
    db.exec(QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = '1.9'"));
    EXPECT_EQ(count(db, QStringLiteral("DICOM_SCHEDULED_PROC_STEP")), 0);
    EXPECT_EQ(count(db, QStringLiteral("DICOM_MPPS")), 1);
    EXPECT_EQ(count(db, QStringLiteral("UNIFIED_PROCEDURE_STEP")), 1);
}

TEST_P(SchemaTest, NewSeriesStatusTakesItsDefaultsAndVersionIsNotBelowTwoElevenEitherWay)
{
    TestDatabase db(GetParam());
    insertStudyTree(db, QStringLiteral("1.5"));
    EXPECT_EQ(
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED = 0 AND COMPRESSED = 0")).toInt(),
        2);
    const QString recent = postgres()
        ? QStringLiteral("IMPORT_DATE > NOW() - INTERVAL '1 minute' AND IMPORT_DATE <= NOW()")
        : QStringLiteral("IMPORT_DATE > NOW() - INTERVAL 1 MINUTE AND IMPORT_DATE <= NOW()");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE ") + recent).toInt(), 2);
    const QString below = QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < ?");
    EXPECT_EQ(db.scalar(below, {QVariant(2.11f)}).toInt(), 0);
    EXPECT_EQ(db.scalar(below, {QStringLiteral("2.11")}).toInt(), 0);
    EXPECT_EQ(db.scalar(below, {QStringLiteral("2.12")}).toInt(), 2);
}

TEST_P(SchemaTest, UidsAndSettingsKeysAreUniqueAndKeysAreExact)
{
    TestDatabase db(GetParam());
    insertStudyTree(db, QStringLiteral("7.7"));
    const QStringList duplicates = {
        QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID) VALUES ('7.7')"),
        QStringLiteral(
            "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID) VALUES ((SELECT MIN(ID) FROM DICOM_STUDIES), '7.7.1')"),
        QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('a/b', 'x'), ('a/b', 'y')"),
    };
    for (const QString& sql : duplicates) {
        SqlConnection connection;
        EXPECT_FALSE(connection.query().exec(sql)) << sql.toStdString();
    }
    db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('a/B', '1'), ('a/b', '2')"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = 'a/b'")).toString(),
              QStringLiteral("2"));
}

TEST_P(SchemaTest, ExplicitIdsComeFromTheSequenceThatTheDefaultUses)
{
    TestDatabase db(GetParam());
    struct Case {
        QString table, columns, values;
    };
    const Case cases[] = {
        {QStringLiteral("DICOM_STORAGE_DEVICES"), QStringLiteral("STORAGE_PATH"), QStringLiteral("'/x'")},
        {QStringLiteral("TASKS_SCHEDULE"), QStringLiteral("TASK_TYPE, DAY_OF_WEEK"), QStringLiteral("0, 1")},
        {QStringLiteral("AE_TITLES"), QStringLiteral("AE_TITLE"), QStringLiteral("'PEER'")},
        {QStringLiteral("DICOM_REQUESTED_PROC"), QStringLiteral("PID"), QStringLiteral("'p'")},
    };
    for (const Case& c : cases) {
        SqlConnection connection;
        QSqlQuery& query = connection.query();
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO %1 (ID, %2) VALUES (%3, %4)")
                                   .arg(c.table, c.columns, explicitId(c.table), c.values)))
            << query.lastError().text().toStdString();
        EXPECT_EQ(query.lastInsertId().toInt(), 1) << c.table.toStdString();
        db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(c.table, c.columns, c.values));
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT MAX(ID) FROM %1").arg(c.table)).toInt(), 2) << c.table.toStdString();
    }
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM AE_TITLES WHERE CERT_FILE_NAME = ''")).toInt(), 2);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT SOUNDEX('Smith')")).toString(), QStringLiteral("S530"));
}

// Two associations store the first object of the same new study at once. Each looks the study up
// inside its transaction, finds nothing and inserts it; the one that loses the race must get the
// winner's row instead of failing its store.
TEST_P(SchemaTest, TwoConnectionsInsertingTheSameNewStudyBothGetTheOneRow)
{
    TestDatabase db(GetParam());
    const QString uid = QStringLiteral("1.2.826.0.1.99");
    const auto lookup = [&uid](SqlConnection& connection) {
        QSqlQuery query(connection.database());
        query.prepare(QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :study_uid"));
        query.bindValue(QStringLiteral(":study_uid"), uid);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    };
    const auto insertOrFind = [&](SqlConnection& connection) {
        SqlSavepoint savepoint(connection);
        QSqlQuery insert(connection.database());
        insert.prepare(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID) VALUES (:uid)"));
        insert.bindValue(QStringLiteral(":uid"), uid);
        if (insert.exec()) {
            savepoint.release();
            return insert.lastInsertId().toInt();
        }
        savepoint.rollback();
        return lookup(connection);
    };

    std::atomic<bool> firstInserted{false}, mayCommit{false};
    std::atomic<int> firstId{0}, secondId{0};
    std::thread first([&] {
        SqlConnection connection;
        connection.transaction();
        lookup(connection);
        firstId = insertOrFind(connection);
        firstInserted = true;
        waitUntil([&] { return mayCommit.load(); }, 30000);
        connection.commit();
    });
    ASSERT_TRUE(waitUntil([&] { return firstInserted.load(); }));
    std::thread second([&] {
        SqlConnection connection;
        connection.transaction();
        lookup(connection);
        secondId = insertOrFind(connection);
        connection.commit();
    });
    // The second insert waits on the first one's uncommitted row.
    const QString waiting = postgres()
        ? QStringLiteral(
            "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()")
        : QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE = "
                         "'Update' AND INFO LIKE 'INSERT INTO DICOM_STUDIES%'");
    const bool blocked = waitUntil([&] { return db.scalar(waiting).toInt() == 1; });
    mayCommit = true;
    first.join();
    second.join();
    ASSERT_TRUE(blocked);
    EXPECT_GT(firstId.load(), 0);
    EXPECT_EQ(secondId.load(), firstId.load());
    EXPECT_EQ(count(db, QStringLiteral("DICOM_STUDIES")), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SchemaTest);
