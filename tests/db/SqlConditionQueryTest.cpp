/*
 * Runs the SQL of the condition builders on a real database of each dialect and compares the rows
 * that come back with a list. SetUp fills a fresh database with four studies, each with one series
 * and one object, and marks each study with a label. A test turns an AttributeMap into a clause
 * and a list of binds, appends the clause to a SELECT, and run() executes it on a connection of
 * its own and returns the first column sorted. Clause and binds belong together: the placeholders
 * are positional, so the values must be added in the order in which the builder collected them.
 */
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "dicom/records/DicomDateTime.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QSqlError>

#include <gtest/gtest.h>

#include <algorithm>

// The conditions inside real statements over the index tables, on both servers: each case lists
// exactly the rows that must match, so every other row must not.
namespace {

// One study with a single series and a single object, flattened into one row. The label goes into
// INSTITUTION_NAME, and the UIDs of series and object are derived from studyUid. The tables below
// fill the members by position, so a new member or another order means changing each of them.
struct IndexRow {
    const char* label;
    const char* patientId;
    const char* patientName;
    const char* studyUid;
    const char* studyDate;
    const char* studyTime;
    const char* studyId;
    const char* description;
    const char* modality;
    const char* seriesTime;
    int seriesNumber;
    int rows;
};

// The values are near misses of each other. A_1, AB1 and A%1 differ in one character that LIKE
// could take for a wildcard, 1.2.3 is the beginning of 1.2.30, and SMYTHE^JON is only close to
// SMITH^JOHN. Changing a value here can change the expected rows of several tests.
const IndexRow indexRows[] = {
    {"r1", "A_1", "DOE^JOHN", "1.2.1", "20240105", "101500.123", "S1", "plain", "CT", "101500", 1, 512},
    {"r2", "AB1", "DOE^JANE", "1.2.2", "20240131", "235959", "S2", "C:\\dir", "MR", "120000", 2, 256},
    {"r3", "A%1", "SMITH^JOHN", "1.2.3", "20240201", "080000", "S3", "x' OR '1'='1", "MG", "130000", 10, 512},
    {"r4", "X!Y", "SMYTHE^JON", "1.2.30", "20231231", "093000", "S4", "plain", "CT", "093000", 3, 1024},
};

class SqlConditionQueryTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The database has to exist before anything is inserted, and the storage device before the
    // rows, because each object refers to it by ID.
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        const QVariant deviceId
            = db->exec(QStringLiteral(
                           "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, 0)"),
                       {QStringLiteral("/data")})
                  .lastInsertId();
        for (const IndexRow& row : indexRows)
            insertRow(row, deviceId);
    }

    // Inserts from the top down, since each level needs the generated ID of the one above: study,
    // then series, then object. Tests call it again to add rows of their own to the four from
    // SetUp.
    void insertRow(const IndexRow& row, const QVariant& deviceId)
    {
        const QString studyUid = QString::fromLatin1(row.studyUid);
        // This is the row ID of the study, not the DICOM Study ID in row.studyId. PATIENT_ID is
        // the constant 1, so the ten binds start at PID and must keep the order of the columns.
        // Names and descriptions are read as UTF-8 because some tests store accented or Chinese
        // text in them. The canonical date and time are stored next to the original text.
        const QVariant studyId
            = db->exec(
                    QStringLiteral("INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, PATIENT_NAME, STUDY_UID, STUDY_DATE, "
                                   "STUDY_TIME, STUDY_ID, STUDY_DESCRIPTION, INSTITUTION_NAME, STUDY_DATE_CANONICAL, "
                                   "STUDY_TIME_CANONICAL) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {QString::fromLatin1(row.patientId), QString::fromUtf8(row.patientName), studyUid,
                     QString::fromLatin1(row.studyDate), QString::fromLatin1(row.studyTime),
                     QString::fromLatin1(row.studyId), QString::fromUtf8(row.description),
                     QString::fromLatin1(row.label), DicomDateTime::canonicalDate(QString::fromLatin1(row.studyDate)),
                     DicomDateTime::canonicalTime(QString::fromLatin1(row.studyTime))})
                  .lastInsertId();
        // The series UID is the study UID with ".1" added, so r3 has the series 1.2.3.1. Tests
        // that look up or ask for a series rely on this.
        const QVariant seriesId
            = db->exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_TIME, SERIES_NUMBER, "
                                      "SERIES_MODALITY, SERIES_TIME_CANONICAL) VALUES (?, ?, ?, ?, ?, ?)"),
                       {studyId, studyUid + QStringLiteral(".1"), QString::fromLatin1(row.seriesTime), row.seriesNumber,
                        QString::fromLatin1(row.modality),
                        DicomDateTime::canonicalTime(QString::fromLatin1(row.seriesTime))})
                  .lastInsertId();
        // The object UID adds ".1.1" to the study UID, as in 1.2.30.1.1 for r4.
        db->exec(QStringLiteral("INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, STORAGE_DEVICE_ID, DCM_ROWS) "
                                "VALUES (?, ?, ?, ?)"),
                 {seriesId, studyUid + QStringLiteral(".1.1"), deviceId, row.rows});
    }

    // The labels of the matching rows, sorted; an empty optional when the statement fails.
    std::optional<QStringList> matching(const AttributeMap& conditions, bool fuzzy = false)
    {
        // Filled by the builder while it writes the clause; it must reach run() unchanged.
        QStringList binds;
        const QString where = buildLevelWhereClause(conditions, binds, fuzzy, QStringLiteral("stud"),
                                                    QStringLiteral("ser"), QStringLiteral("obj"));
        // The aliases stud, ser and obj must be the ones handed to the builder above. The clause
        // follows directly after the last join, so it has to bring its own leading space and
        // keyword. DISTINCT keeps a label from being listed once per joined object.
        const QString sql = QStringLiteral("SELECT DISTINCT stud.INSTITUTION_NAME FROM DICOM_STUDIES stud "
                                           "INNER JOIN DICOM_SERIES ser ON stud.ID = ser.STUDY_ID "
                                           "INNER JOIN DICOM_OBJECTS obj ON obj.SERIES_ID = ser.ID")
            + where;
        return run(sql, binds);
    }

    // Keeps a failed statement apart from one that finds nothing: the first gives an empty
    // optional, the second an empty list. Comparing the result with an empty list therefore fails
    // when the server refuses the SQL.
    std::optional<QStringList> run(const QString& sql, const QStringList& binds)
    {
        SqlConnection connection;
        QSqlQuery& query = connection.query();
        if (!query.prepare(sql))
            return std::nullopt;
        // Values are bound as text even for numeric columns, in the order of the placeholders.
        for (const QString& value : binds)
            query.addBindValue(value);
        if (!query.exec())
            return std::nullopt;
        QStringList labels;
        while (query.next())
            labels << query.value(0).toString();
        // The statements have no ORDER BY, so the order of the rows is up to the server. Expected
        // lists must be sorted the same way, by character code.
        std::sort(labels.begin(), labels.end());
        return labels;
    }

    std::unique_ptr<TestDatabase> db;
};

// Names the failing case in an assertion message, as key=value pairs.
std::string describe(const AttributeMap& conditions)
{
    QStringList parts;
    for (auto it = conditions.cbegin(); it != conditions.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value().toString());
    return parts.join(QStringLiteral(", ")).toStdString();
}

// The expected labels must be in sorted order, as run() returns them. Cases that leave out fuzzy
// ask for a plain match.
struct MatchCase {
    AttributeMap conditions;
    QStringList expected;
    bool fuzzy = false;
};

}  // namespace

// A backslash separates values in UIDs and modality lists, but is an ordinary character in a
// description: "1.2.3\1.2.1" finds two studies, while "C:\dir" finds the one with that text. The
// quotes in "x' OR '1'='1" must stay data too, so the variant ending in '2 finds nothing.
TEST_P(SqlConditionQueryTest, ConditionsMatchExactlyTheirRows)
{
    using namespace AttributeKey;
    // Wraps text as a QVariant. Rows is given as a number instead, so both kinds of value pass
    // through the builder.
    const auto text = [](const char* value) { return QVariant(QString::fromUtf8(value)); };
    // Ranges include both ends: 20240105-20240131 finds r1 and r2, which lie exactly on them.
    // Times may be shortened, so 10-1230 takes 101500 and 120000 but not 130000. A single time
    // matches whatever its fraction: 101500.999 finds r1, stored as 101500.123. The same name is
    // asked twice, with and without fuzzy, to show that only the flag brings in r4.
    const MatchCase cases[] = {
        // wildcards, and LIKE's own wildcards and escape taken literally
        {{{PatientId, text("A_1")}}, {"r1"}},
        {{{PatientId, text("a_1")}}, {"r1"}},
        {{{PatientId, text("A%1")}}, {"r3"}},
        {{{PatientId, text("A?1")}}, {"r1", "r2", "r3"}},
        {{{PatientId, text("A*")}}, {"r1", "r2", "r3"}},
        {{{PatientId, text("X!Y")}}, {"r4"}},
        {{{PatientId, text("*!*")}}, {"r4"}},
        {{{PatientName, text("DOE^*")}}, {"r1", "r2"}},
        {{{StudyDescription, text("C:\\dir")}}, {"r2"}},
        {{{StudyDescription, text("C:\\*")}}, {"r2"}},
        {{{StudyDescription, text("x' OR '1'='1")}}, {"r3"}},
        {{{StudyDescription, text("x' OR '1'='2")}}, {}},
        // fuzzy names
        {{{PatientName, text("SMITH^JOHN")}}, {"r3", "r4"}, true},
        {{{PatientName, text("SMITH^JOHN")}}, {"r3"}},
        // UIDs: exact, lists, wildcards
        {{{StudyInstanceUid, text("1.2.3")}}, {"r3"}},
        {{{StudyInstanceUid, text("1.2.3\\1.2.1")}}, {"r1", "r3"}},
        {{{StudyInstanceUid, text("1.2.3*")}}, {"r3", "r4"}},
        {{{SeriesInstanceUid, text("1.2.2.1")}}, {"r2"}},
        {{{SopInstanceUid, text("1.2.30.1.1")}}, {"r4"}},
        // dates and times: single values, ranges, fractions
        {{{StudyDate, text("20240131")}}, {"r2"}},
        {{{StudyDate, text("20240105-20240131")}}, {"r1", "r2"}},
        {{{StudyDate, text("-20240105")}}, {"r1", "r4"}},
        {{{StudyDate, text("20240201-")}}, {"r3"}},
        {{{StudyTime, text("101500.999")}}, {"r1"}},
        {{{StudyTime, text("080000-101500.5")}}, {"r1", "r3", "r4"}},
        {{{SeriesTime, text("10-1230")}}, {"r1", "r2"}},
        {{{SeriesTime, text("-0930")}}, {"r4"}},
        // modality lists with and without wildcards, each modality matched as Modality is
        {{{ModalitiesInStudy, text("CT")}}, {"r1", "r4"}},
        {{{ModalitiesInStudy, text("ct")}}, {"r1", "r4"}},
        {{{Modality, text("ct")}}, {"r1", "r4"}},
        {{{ModalitiesInStudy, text("us\\mr")}}, {"r2"}},
        {{{ModalitiesInStudy, text("CT\\MR")}}, {"r1", "r2", "r4"}},
        {{{ModalitiesInStudy, text("M*")}}, {"r2", "r3"}},
        {{{ModalitiesInStudy, text("MR\\M?")}}, {"r2", "r3"}},
        // integers and the series number column
        {{{Rows, 512}}, {"r1", "r3"}},
        {{{SeriesNumber, text("10")}}, {"r3"}},
        {{{SeriesNumber, text("1*")}}, {"r1", "r3"}},
        // the Study ID of a study next to the STUDY_ID of its series
        {{{StudyId, text("S2")}}, {"r2"}},
        // keys of all three levels together
        {{{PatientId, text("A*")}, {StudyDate, text("20240101-20240131")}, {Modality, text("CT")}, {Rows, 512}},
         {"r1"}},
    };
    for (const MatchCase& c : cases) {
        const auto labels = matching(c.conditions, c.fuzzy);
        // An empty optional must not be dereferenced in the next line, so a refused statement ends
        // the test here, while a wrong list of rows lets the remaining cases run.
        ASSERT_TRUE(labels) << describe(c.conditions);
        EXPECT_EQ(*labels, c.expected) << describe(c.conditions);
    }
}

// Both servers tell letters with and without accents apart, and neither tells the cases apart, on
// the index's own collation too.
TEST_P(SqlConditionQueryTest, TextsMatchWithoutRegardToCaseButWithRegardToAccents)
{
    // The fixture does not keep the ID of the storage device, so it is read back for the objects
    // of the added rows.
    const QVariant deviceId = db->scalar(QStringLiteral("SELECT MIN(ID) FROM DICOM_STORAGE_DEVICES"));
    // Two pairs that differ only in their accents. Each name must find its own row and not its
    // twin.
    const IndexRow accented[] = {
        {"r5", "M1", "MULLER^HANS", "1.3.5", "20240105", "101500", "S5", "Cafe", "CT", "101500", 1, 1},
        {"r6", "M2", "M\u00dcLLER^HANS", "1.3.6", "20240105", "101500", "S6", "Caf\u00e9", "CT", "101500", 1, 1},
        {"r7", "G1", "GARC\u00cdA^JOS\u00c9", "1.3.7", "20240105", "101500", "S7", "plain", "CT", "101500", 1, 1},
        {"r8", "G2", "GARCIA^JOSE", "1.3.8", "20240105", "101500", "S8", "plain", "CT", "101500", 1, 1},
    };
    for (const IndexRow& row : accented)
        insertRow(row, deviceId);
    // A question mark stands for one character with or without an accent, so "GARC?A^JOS?" finds
    // both twins. Written out, either spelling finds one row.
    const std::pair<const char*, QStringList> names[] = {
        {"M\u00dcLLER*", {"r6"}},      {"m\u00fcller^hans", {"r6"}}, {"MULLER*", {"r5"}},
        {"muller^HANS", {"r5"}},       {"GARCIA^JOSE", {"r8"}},      {"garc\u00eda^jos\u00e9", {"r7"}},
        {"GARC?A^JOS?", {"r7", "r8"}}, {"GARCIA^JOSE^^", {"r8"}},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(matching({{AttributeKey::PatientName, QString::fromUtf8(name)}}), expected) << name;
    EXPECT_EQ(matching({{AttributeKey::StudyDescription, QString::fromUtf8("CAF\u00c9")}}), QStringList{"r6"});
    // The wildcard covers the accented letter, so both descriptions match. The parentheses keep
    // the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(matching({{AttributeKey::StudyDescription, QStringLiteral("caf*")}}), (QStringList{"r5", "r6"}));
}

// Names stored as they came, trailing empty components and groups included (also by an older
// version that kept them), match the names asked with or without them.
TEST_P(SqlConditionQueryTest, PersonNamesMatchWithoutTrailingEmptyComponentsOnEitherSide)
{
    const QVariant deviceId = db->scalar(QStringLiteral("SELECT MIN(ID) FROM DICOM_STORAGE_DEVICES"));
    // r9 is the near miss here: TRAIL^TESTER must appear for "TRAIL^TEST*" but not for
    // "TRAIL^TEST".
    const IndexRow stored[] = {
        {"r5", "T1", "TRAIL^TEST^^", "1.4.5", "20240105", "101500", "S5", "plain", "CT", "101500", 1, 1},
        {"r6", "T2", "CARET^ONLY^", "1.4.6", "20240105", "101500", "S6", "plain", "CT", "101500", 1, 1},
        {"r7", "T3", "Wang^XiaoDong=\u738b^\u5c0f\u6771=", "1.4.7", "20240105", "101500", "S7", "plain", "CT", "101500",
         1, 1},
        {"r8", "T4", "YAMADA^TARO^=^=", "1.4.8", "20240105", "101500", "S8", "plain", "CT", "101500", 1, 1},
        {"r9", "T5", "TRAIL^TESTER", "1.4.9", "20240105", "101500", "S9", "plain", "CT", "101500", 1, 1},
    };
    for (const IndexRow& row : stored)
        insertRow(row, deviceId);
    // Only empty parts at the end are ignored. "TRAIL^TEST^X" has a third component with content
    // and finds nothing, and "Wang^XiaoDong" misses r7, whose second group is filled. "*^ONLY"
    // finds the stored "CARET^ONLY^", so the stored side is compared without its ending even under
    // a wildcard. The last name reaches back to r1 from SetUp.
    const std::pair<const char*, QStringList> names[] = {
        {"TRAIL^TEST^^", {"r5"}},
        {"TRAIL^TEST", {"r5"}},
        {"trail^test^", {"r5"}},
        {"TRAIL^TEST=", {"r5"}},
        {"TRAIL^TEST^X", {}},
        {"TRAIL^TES", {}},
        {"TRAIL^TEST*", {"r5", "r9"}},
        {"CARET^ONLY", {"r6"}},
        {"CARET^ONLY^", {"r6"}},
        {"CARET^ONLY^^^", {"r6"}},
        {"*^ONLY", {"r6"}},
        {"Wang^XiaoDong=\u738b^\u5c0f\u6771=", {"r7"}},
        {"WANG^XIAODONG=\u738b^\u5c0f\u6771", {"r7"}},
        {"Wang^XiaoDong", {}},
        {"Wang^XiaoDong=\u738b", {}},
        {"Wang*", {"r7"}},
        {"YAMADA^TARO", {"r8"}},
        {"YAMADA^TARO==", {"r8"}},
        {"YAMADA^TARO=^", {"r8"}},
        {"DOE^JOHN^^=", {"r1"}},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(matching({{AttributeKey::PatientName, QString::fromUtf8(name)}}), expected) << name;

    // The worklist's names, in a table without an index on them.
    for (const char* name : {"API^TRAIL^^", "API^TRAILS"})
        db->exec(QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (PATIENT_ID, PID, PATIENT_NAME, STUDY_UID) "
                                "VALUES (1, 'P1', ?, ?)"),
                 {QString::fromLatin1(name), QStringLiteral("1.9.") + QString::fromLatin1(name)});
    for (const char* name : {"API^TRAIL^^", "API^TRAIL", "api^trail^"}) {
        QStringList binds;
        const QString sql = QStringLiteral("SELECT PATIENT_NAME FROM DICOM_REQUESTED_PROC")
            + worklistWhereClause({{AttributeKey::WorklistPatientName, QString::fromLatin1(name)}}, binds, true);
        // The column is selected as stored, so the carets come back however the name was asked.
        // API^TRAILS must stay out.
        EXPECT_EQ(run(sql, binds), QStringList{"API^TRAIL^^"}) << name;
    }
}

// These keys take generated row IDs, which are looked up by UID because their values are not
// fixed. One is passed as the driver returned it and the other as text, and both must work.
TEST_P(SqlConditionQueryTest, RowIdKeysMatchTheirParent)
{
    const QVariant studyId = db->scalar(QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = '1.2.2'"));
    const QVariant seriesId = db->scalar(QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = '1.2.3.1'"));
    EXPECT_EQ(matching({{AttributeKey::SeriesStudyRowId, studyId}}), QStringList{"r2"});
    EXPECT_EQ(matching({{AttributeKey::ObjectSeriesRowId, seriesId.toString()}}), QStringList{"r3"});
}

// The statement must still be valid and return no rows: a refused statement gives an empty
// optional, which is not equal to the empty list expected here.
TEST_P(SqlConditionQueryTest, AValueThatCannotBeMatchedMatchesNothingRatherThanEverything)
{
    // Must exist before the clauses are built, since the warnings checked at the end are logged on
    // the way.
    LogCapture log;
    // Two cases pair the bad value with PatientId "A*", which alone finds r1, r2 and r3, so a
    // condition that was silently dropped would show up as rows. QString(QChar::Null) is a string
    // of one character, not an empty one.
    const AttributeMap cases[] = {
        {{AttributeKey::ModalitiesInStudy, QString()}},
        {{AttributeKey::PatientId, QStringLiteral("A*")}, {AttributeKey::Rows, QStringLiteral("big")}},
        {{AttributeKey::StudyDate, QStringLiteral("notadate")}},
        {{AttributeKey::StudyDate, QStringLiteral("2023-13-45")}},
        {{AttributeKey::StudyTime, QStringLiteral("99")}, {AttributeKey::PatientId, QStringLiteral("A*")}},
        {{AttributeKey::StudyDate, QStringLiteral("2024'")}},
        // a NUL character, which PostgreSQL can't even take, anywhere in a value of any kind
        {{AttributeKey::PatientName, QStringLiteral("DOE") + QChar::Null + QStringLiteral("^JOHN")}},
        {{AttributeKey::PatientName, QString(QChar::Null)}},
        {{AttributeKey::PatientId, QStringLiteral("A_1") + QChar::Null}},
        {{AttributeKey::StudyInstanceUid, QStringLiteral("1.2.1") + QChar::Null}},
        {{AttributeKey::ModalitiesInStudy, QString(QChar::Null)}},
        {{AttributeKey::Modality, QString(QChar::Null)}},
        {{AttributeKey::StudyDate, QStringLiteral("20240105") + QChar::Null}},
    };
    for (const AttributeMap& conditions : cases)
        EXPECT_EQ(matching(conditions), QStringList()) << describe(conditions);
    EXPECT_TRUE(log.contains(QStringLiteral("[WARN] Storage Module: toSQLCondition: modalities list format is wrong")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WARN] Main: wrong integer parameter value: big")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WARN] Storage Module: toSQLCondition: a value holds a NUL character")));
}

// "S*" fits all four studies and CT leaves r1 and r4, hence 2. DISTINCT on the study ID keeps a
// study with several matching series from being counted more than once.
TEST_P(SqlConditionQueryTest, CountClauseJoinsTheSeriesForModalities)
{
    const AttributeMap conditions{{AttributeKey::ModalitiesInStudy, QStringLiteral("CT")},
                                  {AttributeKey::StudyId, QStringLiteral("S*")}};
    QStringList binds;
    const QString sql = QStringLiteral("SELECT COUNT(DISTINCT d_stud.ID) FROM DICOM_STUDIES d_stud ")
        + studyCountJoinClause(conditions, binds);
    // run() returns text, so the count is compared as a string.
    EXPECT_EQ(run(sql, binds), QStringList{"2"});
}

// Alternatives are separated by a vertical bar here. The stored modality "C_" shows that an
// underscore is literal: "C_" finds that step alone, while "C?" finds CT as well.
TEST_P(SqlConditionQueryTest, WorklistModalityAlternativesWithWildcards)
{
    const QVariant procedureId
        = db->exec(
                QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (PATIENT_ID, PID, STUDY_UID) VALUES (1, 'P1', '1.9')"))
              .lastInsertId();
    for (const char* modality : {"CT", "MR", "MG", "C_"})
        db->exec(QStringLiteral("INSERT INTO DICOM_SCHEDULED_PROC_STEP (REQUESTED_PROC_ID, MODALITY, STEP_STATUS) "
                                "VALUES (?, ?, 'SCHEDULED')"),
                 {procedureId, QString::fromLatin1(modality)});
    const std::pair<const char*, QStringList> cases[] = {
        {"CT|MR", {"CT", "MR"}}, {"M*", {"MG", "MR"}}, {"C?", {"CT", "C_"}}, {"C_", {"C_"}}, {"US|ct", {"CT"}},
    };
    for (const auto& [value, expected] : cases) {
        QStringList binds;
        // The study UID ties the search to the procedure inserted above; its column is in the
        // joined table.
        const AttributeMap conditions{{AttributeKey::SpsModality, QString::fromLatin1(value)},
                                      {AttributeKey::StudyInstanceUid, QStringLiteral("1.9")}};
        const QString sql
            = QStringLiteral("SELECT MODALITY FROM DICOM_SCHEDULED_PROC_STEP INNER JOIN DICOM_REQUESTED_PROC ON "
                             "DICOM_REQUESTED_PROC.ID = DICOM_SCHEDULED_PROC_STEP.REQUESTED_PROC_ID")
            + worklistWhereClause(conditions, binds, true);
        // run() sorts its result, so the expected lists are sorted here and may be written in any
        // order.
        QStringList sortedExpected = expected;
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(run(sql, binds), sortedExpected) << value;
    }
}

// Supplies the dialects that GetParam() returns; the TEST_P bodies run only for parameters
// instantiated here.
INSTANTIATE_FOR_BOTH_DIALECTS(SqlConditionQueryTest);
