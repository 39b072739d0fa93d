/*
 * Checks the SQL text and the bind values that SqlConditionBuilder makes from attribute keys and
 * values, for MySQL and PostgreSQL, without a database. Texts are compared character by character,
 * spaces included. The cases write a LIKE in one plain form, and the helpers at the top rewrite it
 * into what each dialect needs, so a change to the builder's LIKE or person name form must be made
 * in those helpers too. The builder appends to the caller's list of binds, whose order has to
 * follow the placeholders, so texts and binds are checked side by side. Single conditions come
 * first, then the clauses that join several keys.
 */
#include "db/SqlConditionBuilder.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/SqlDialect.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

namespace {

// The Qt driver name picks the dialect. Both builders are constant, so the tests can share them.
const SqlConditionBuilder mySql(QStringLiteral("QMYSQL"));
const SqlConditionBuilder postgres(QStringLiteral("QPSQL"));

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// Every placeholder has its value, in order.
void expectBindsMatchPlaceholders(const QString& sql, const QStringList& binds)
{
    // Counting question marks works as long as no literal in the SQL contains one.
    EXPECT_EQ(sql.count(QLatin1Char('?')), binds.size()) << sql.toStdString();
}

// One key and value with the expected condition, written once and expanded for both dialects.
struct ConditionCase {
    int key;
    // A string, a number, a QDate or a QTime, as callers may pass any of these.
    QVariant value;
    // Asks for a match by sound; the PatientName case then expects SOUNDEX in place of LIKE.
    bool fuzzy;
    // Table alias put before the columns; empty leaves them unqualified.
    const char* alias;
    const char* text;  // each LIKE written plainly: "column LIKE ? ESCAPE '!'"
    const char* postgresText;  // nullptr: the text with lower() on both sides of each LIKE
    // One value per placeholder of the plain text; mySqlBinds() repeats those that MySQL needs
    // twice.
    QStringList binds;
};

// Group 1 captures what stands before LIKE, either a whole CAST(...) or a name with an optional
// alias, so that the rewriting can wrap it. For "stud.STUDY_ID LIKE ? ESCAPE '!'" it holds
// stud.STUDY_ID. The CAST part ends at the first closing bracket, so its content must not contain
// one.
const QRegularExpression& plainLike()
{
    static const QRegularExpression like(QStringLiteral("((?:CAST\\([^)]*\\))|[\\w.]+) LIKE \\? ESCAPE '!'"));
    return like;
}

// A plain LIKE as MySQL writes it: the column's own LIKE (accent-insensitive, served by its index)
// narrowed by the lowered texts compared by code point.
QString mySqlText(const char* text)
{
    // For example "PID LIKE ? ESCAPE '!'" becomes "(PID LIKE ? ESCAPE '!' AND LOWER(PID) COLLATE
    // utf8mb4_bin LIKE LOWER(?) ESCAPE '!')". A text without LIKE, such as "STUDY_UID = ?", comes
    // back unchanged.
    return q(text).replace(plainLike(),
                           QStringLiteral("(\\1 LIKE ? ESCAPE '!' AND LOWER(\\1) COLLATE utf8mb4_bin "
                                          "LIKE LOWER(?) ESCAPE '!')"));
}

// The binds of the plain text for MySQL: each LIKE takes its pattern twice.
QStringList mySqlBinds(const char* text, const QStringList& binds)
{
    const QString plain = q(text);
    QStringList doubled;
    int index = 0;
    // Walks the placeholders from left to right, with index counting them. Two modalities and a
    // UID, that is CT, MR and 1.2, give CT, CT, MR, MR, 1.2, because the placeholder of "STUDY_UID
    // = ?" does not follow a LIKE. The list needs a value for each placeholder, as at() does not
    // accept an index past the end.
    for (int at = plain.indexOf(QLatin1Char('?')); at >= 0; at = plain.indexOf(QLatin1Char('?'), at + 1), ++index) {
        doubled << binds.at(index);
        if (plain.left(at).endsWith(QLatin1String("LIKE ")))
            doubled << binds.at(index);
    }
    return doubled;
}

// A person name's condition: the stored name's literal beginning (none without a prefix), then the
// stored name without trailing empty components and groups against the asked one without them.
QString postgresName(const char* column, bool prefix = true)
{
    // The inner replacement drops carets before "=" or the end, the outer one drops trailing "=":
    // A^B^=C^= becomes A^B=C= and then A^B=C. PostgreSQL replaces just the first match unless
    // given 'g', which the inner step needs for names with several groups; the outer pattern is
    // tied to the end and can match only once.
    const QString normalised
        = QStringLiteral("lower(regexp_replace(regexp_replace(%1, ?, ?, 'g'), ?, '')) LIKE lower(?) ESCAPE '!'")
              .arg(q(column));
    // A pattern that starts with a wildcard has no literal beginning to narrow the search by, so
    // the normalised comparison stands alone and without brackets.
    if (!prefix)
        return normalised;
    return QStringLiteral("(lower(%1) LIKE lower(?) ESCAPE '!' AND %2)").arg(q(column), normalised);
}

QString mySqlName(const char* column, bool prefix = true)
{
    // REGEXP_REPLACE in MySQL replaces all matches by default, hence no flag here. The binary
    // collation makes accents count, as in mySqlText().
    const QString normalised = QStringLiteral("LOWER(REGEXP_REPLACE(REGEXP_REPLACE(%1, ?, ?), ?, '')) COLLATE "
                                              "utf8mb4_bin LIKE LOWER(?) ESCAPE '!'")
                                   .arg(q(column));
    if (!prefix)
        return normalised;
    // The first part is the column's own LIKE without LOWER, which an index on the column can
    // serve; the second part decides the match.
    return QStringLiteral("(%1 LIKE ? ESCAPE '!' AND %2)").arg(q(column), normalised);
}

// The binds of a name condition in placeholder order: the literal beginning if there is one, the
// inner pattern and its replacement, the outer pattern, and the asked name. Both dialects share
// this order, so one list serves both.
QStringList nameBinds(const char* prefix, const char* pattern)
{
    QStringList binds;
    if (prefix)
        binds << q(prefix);
    return binds + QStringList{"\\^+(=|$)", "\\1", "=+$", q(pattern)};
}

// Cases give their own PostgreSQL text where the dialects differ in more than the LIKE, such as
// CONCAT against || or CAST to CHAR against TEXT. The other cases are derived from the plain text.
QString postgresExpected(const ConditionCase& c)
{
    if (c.postgresText)
        return q(c.postgresText);
    return q(c.text).replace(plainLike(), QStringLiteral("lower(\\1) LIKE lower(?) ESCAPE '!'"));
}

}  // namespace

// Each case runs through both builders, so a new row in the table covers both dialects.
TEST(SqlConditionBuilder, OneKeyGivesItsConditionAndBindsForEachDialect)
{
    using namespace AttributeKey;
    // In patterns * becomes % and ? becomes _, while a literal %, _ or ! gets the escape character
    // in front: 50%!x* is bound as 50!%!!x%. Partial dates and times widen to both ends of what
    // they name: 202612 runs from 20261201000000 to 20261231235960, with second 60 so that a leap
    // second is still inside. Modalities of a scheduled step are separated by |, the other lists
    // by a backslash, and an empty entry at the end of a list adds no placeholder.
    const ConditionCase cases[] = {
        {PatientName,
         QStringLiteral("ANON*"),
         true,
         "stud",
         "SOUNDEX(stud.PATIENT_NAME) = SOUNDEX(?)",
         "SOUNDEX(stud.PATIENT_NAME) = SOUNDEX(?)",
         {"ANON*"}},
        // literal LIKE wildcards and the escape character match only themselves
        {PatientId, QStringLiteral("A_1"), false, "", "PID LIKE ? ESCAPE '!'", nullptr, {"A!_1"}},
        {PatientId, QStringLiteral("50%!x*"), false, "", "PID LIKE ? ESCAPE '!'", nullptr, {"50!%!!x%"}},
        {AccessionNumber,
         QStringLiteral("O'Brien; DROP TABLE X"),
         false,
         "stud",
         "stud.STUDY_ACCESSION_NUMBER LIKE ? ESCAPE '!'",
         nullptr,
         {"O'Brien; DROP TABLE X"}},
        // a study with a series of the modality, looked up apart from the series the statement joins
        {ModalitiesInStudy,
         QStringLiteral("CT\\MR"),
         false,
         "stud",
         "EXISTS (SELECT 1 FROM DICOM_SERIES mod_ser WHERE mod_ser.STUDY_ID = stud.ID AND "
         "(mod_ser.SERIES_MODALITY LIKE ? ESCAPE '!' OR mod_ser.SERIES_MODALITY LIKE ? ESCAPE '!'))",
         nullptr,
         {"CT", "MR"}},
        {ModalitiesInStudy,
         QStringLiteral("CT\\M*"),
         false,
         "",
         "EXISTS (SELECT 1 FROM DICOM_SERIES mod_ser WHERE mod_ser.STUDY_ID = DICOM_STUDIES.ID AND "
         "(mod_ser.SERIES_MODALITY LIKE ? ESCAPE '!' OR mod_ser.SERIES_MODALITY LIKE ? ESCAPE '!'))",
         nullptr,
         {"CT", "M%"}},
        // dates and times compare their canonical columns, with canonical bounds (a partial upper
        // time bound reaches the end of its hour or minute)
        {StudyDate,
         QStringLiteral("20240101-20240131"),
         false,
         "",
         "STUDY_DATE_CANONICAL BETWEEN ? AND ?",
         "STUDY_DATE_CANONICAL BETWEEN ? AND ?",
         {"20240101", "20240131"}},
        {StudyDate,
         QDate(2024, 3, 15),
         false,
         "stud",
         "stud.STUDY_DATE_CANONICAL = ?",
         "stud.STUDY_DATE_CANONICAL = ?",
         {"20240315"}},
        {StudyDate,
         QStringLiteral("2024.03.15"),
         false,
         "",
         "STUDY_DATE_CANONICAL = ?",
         "STUDY_DATE_CANONICAL = ?",
         {"20240315"}},
        {StudyTime,
         QStringLiteral("101500.123"),
         false,
         "",
         "STUDY_TIME_CANONICAL = ?",
         "STUDY_TIME_CANONICAL = ?",
         {"101500"}},
        {StudyTime,
         QStringLiteral("0800-1200.5"),
         false,
         "stud",
         "stud.STUDY_TIME_CANONICAL BETWEEN ? AND ?",
         "stud.STUDY_TIME_CANONICAL BETWEEN ? AND ?",
         {"080000", "120060"}},
        {SeriesTime,
         QStringLiteral("10-1230"),
         false,
         "",
         "SERIES_TIME_CANONICAL BETWEEN ? AND ?",
         "SERIES_TIME_CANONICAL BETWEEN ? AND ?",
         {"100000", "123060"}},
        {SeriesDate,
         QStringLiteral("-20240101"),
         false,
         "ser",
         "ser.SERIES_DATE_CANONICAL <= ?",
         "ser.SERIES_DATE_CANONICAL <= ?",
         {"20240101"}},
        {SeriesDate,
         QStringLiteral("20240101-"),
         false,
         "",
         "SERIES_DATE_CANONICAL >= ?",
         "SERIES_DATE_CANONICAL >= ?",
         {"20240101"}},
        // a date without a canonical column is compared as text, never converted
        {PatientBirthDate,
         QStringLiteral("19700101-19701231"),
         false,
         "stud",
         "stud.PATIENT_DOB BETWEEN ? AND ?",
         "stud.PATIENT_DOB BETWEEN ? AND ?",
         {"19700101", "19701231"}},
        {ObjectSeriesRowId, 42, false, "d_obj", "d_obj.SERIES_ID = ?", "d_obj.SERIES_ID = ?", {"42"}},
        {SpsModality,
         QStringLiteral("CT|MR"),
         false,
         "",
         "(MODALITY LIKE ? ESCAPE '!' OR MODALITY LIKE ? ESCAPE '!')",
         nullptr,
         {"CT", "MR"}},
        {SpsModality, QStringLiteral("M*"), false, "", "(MODALITY LIKE ? ESCAPE '!')", nullptr, {"M%"}},
        // a list of scheduled station AE titles matches any of them
        {ScheduledStationAeTitle,
         QStringLiteral("CT01\\CT0?\\"),
         false,
         "",
         "(STATION_AE_TITLE LIKE ? ESCAPE '!' OR STATION_AE_TITLE LIKE ? ESCAPE '!')",
         nullptr,
         {"CT01", "CT0_"}},
        {ScheduledStationAeTitle,
         QStringLiteral("CT01"),
         false,
         "",
         "STATION_AE_TITLE LIKE ? ESCAPE '!'",
         nullptr,
         {"CT01"}},
        // UIDs without wildcards match exactly, so that the UID index serves them
        {StudyInstanceUid,
         QStringLiteral("1.2.3"),
         false,
         "stud",
         "stud.STUDY_UID = ?",
         "stud.STUDY_UID = ?",
         {"1.2.3"}},
        {SeriesInstanceUid,
         QStringLiteral("1.2\\1.3"),
         false,
         "",
         "SERIES_UID IN (?, ?)",
         "SERIES_UID IN (?, ?)",
         {"1.2", "1.3"}},
        {SopInstanceUid, QStringLiteral("1.2.*"), false, "", "SOP_INSTANCE_UID LIKE ? ESCAPE '!'", nullptr, {"1.2.%"}},
        // the series number is an integer column
        {SeriesNumber, QStringLiteral(" 05"), false, "ser", "ser.SERIES_NUMBER = ?", "ser.SERIES_NUMBER = ?", {"5"}},
        {SeriesNumber,
         QStringLiteral("1*"),
         false,
         "",
         "CAST(SERIES_NUMBER AS CHAR) LIKE ? ESCAPE '!'",
         "lower(CAST(SERIES_NUMBER AS TEXT)) LIKE lower(?) ESCAPE '!'",
         {"1%"}},
        // the Patient ID of a worklist entry is the text column, not the patient row id
        {WorklistPatientId, QStringLiteral("P1"), false, "", "PID LIKE ? ESCAPE '!'", nullptr, {"P1"}},
        // a workitem's time alone is matched as such; its date-times over its date and time
        // together (DT values and ranges, bounds from a date on), missing parts the start or end
        {UpsStartTime, QTime(8, 30), false, "", "START_TIME = ?", nullptr, {"083000"}},
        {UpsStartDate,
         QStringLiteral("20240401-20240411"),
         false,
         "",
         "CONCAT(NULLIF(START_DATE, ''), COALESCE(NULLIF(START_TIME, ''), '000000')) BETWEEN ? AND ?",
         "(NULLIF(START_DATE, '') || COALESCE(NULLIF(START_TIME, ''), '000000')) BETWEEN ? AND ?",
         {"20240401000000", "20240411235960"}},
        {UpsStartDate,
         QStringLiteral("20261215120000-"),
         false,
         "ups",
         "CONCAT(NULLIF(ups.START_DATE, ''), COALESCE(NULLIF(ups.START_TIME, ''), '000000')) >= ?",
         "(NULLIF(ups.START_DATE, '') || COALESCE(NULLIF(ups.START_TIME, ''), '000000')) >= ?",
         {"20261215120000"}},
        {UpsModificationDate,
         QStringLiteral("-2026121510.5+0100"),
         false,
         "",
         "CONCAT(NULLIF(UPDATE_DATE, ''), COALESCE(NULLIF(UPDATE_TIME, ''), '000000')) <= ?",
         "(NULLIF(UPDATE_DATE, '') || COALESCE(NULLIF(UPDATE_TIME, ''), '000000')) <= ?",
         {"20261215105960"}},
        {UpsFinishDate,
         QStringLiteral("202612"),
         false,
         "",
         "CONCAT(NULLIF(FINISH_DATE, ''), COALESCE(NULLIF(FINISH_TIME, ''), '000000')) BETWEEN ? AND ?",
         "(NULLIF(FINISH_DATE, '') || COALESCE(NULLIF(FINISH_TIME, ''), '000000')) BETWEEN ? AND ?",
         {"20261201000000", "20261231235960"}},
        {UpsStartDate,
         QStringLiteral("20261215093000"),
         false,
         "",
         "CONCAT(NULLIF(START_DATE, ''), COALESCE(NULLIF(START_TIME, ''), '000000')) = ?",
         "(NULLIF(START_DATE, '') || COALESCE(NULLIF(START_TIME, ''), '000000')) = ?",
         {"20261215093000"}},
    };
    for (const ConditionCase& c : cases) {
        const QString alias = QString::fromLatin1(c.alias);
        // The expected text and binds of this case, worked out for each builder.
        const struct {
            const SqlConditionBuilder* builder;
            QString text;
            QStringList binds;
        } dialects[]
            = {{&mySql, mySqlText(c.text), mySqlBinds(c.text, c.binds)}, {&postgres, postgresExpected(c), c.binds}};
        for (const auto& dialect : dialects) {
            // The list starts with a foreign value to prove that condition() appends to it.
            // Clauses are built from several calls on one list, so clearing it would lose the
            // binds of earlier keys.
            QStringList binds{QStringLiteral("earlier")};
            const QString sql = dialect.builder->condition(c.key, c.value, binds, c.fuzzy, alias);
            EXPECT_EQ(sql, dialect.text) << "key " << c.key << " value " << c.value.toString().toStdString();
            EXPECT_EQ(binds, QStringList{QStringLiteral("earlier")} + dialect.binds) << "key " << c.key;
            // Leaves out the foreign value, which has no placeholder in this text.
            expectBindsMatchPlaceholders(sql, binds.mid(1));
        }
    }
}

// A stored DOE^JOHN^^ and an asked DOE^JOHN are the same name, so both sides lose their empty
// endings before they are compared.
TEST(SqlConditionBuilder, PersonNamesCompareBothSidesWithoutTrailingEmptyComponentsAndGroups)
{
    using namespace AttributeKey;
    const struct {
        int key;
        const char* value;
        const char* column;  // as qualified
        // Ends at the first wildcard or at the first part that normalising could change. DOE^J?HN
        // gives DOE^J%, and A_B^=C^= gives A!_B%, since a stored name may or may not have the
        // caret before "=".
        const char* prefix;  // the literal beginning's pattern; nullptr: none
        // The whole asked name after normalising and escaping: A_B^=C^= becomes A!_B=C.
        const char* pattern;
    } cases[] = {
        {PatientName, "ANON*", "stud.PATIENT_NAME", "ANON%", "ANON%"},
        {PatientName, "DOE^J?HN", "stud.PATIENT_NAME", "DOE^J%", "DOE^J_HN"},
        {PatientName, "DOE^JOHN^^", "stud.PATIENT_NAME", "DOE^JOHN%", "DOE^JOHN"},
        {PatientName, "A_B^=C^=", "stud.PATIENT_NAME", "A!_B%", "A!_B=C"},
        {PatientName, "*^ONLY^", "stud.PATIENT_NAME", nullptr, "%^ONLY"},
        {WorklistPatientName, "YAMADA^TARO^=^=", "stud.PATIENT_NAME", "YAMADA^TARO%", "YAMADA^TARO"},
        {ReferringPhysicianName, "SMITH^*^", "stud.PHYSICIAN_NAME", "SMITH^%", "SMITH^%"},
    };
    for (const auto& c : cases) {
        const bool prefix = c.prefix != nullptr;
        QStringList binds;
        EXPECT_EQ(postgres.condition(c.key, QString::fromUtf8(c.value), binds, false, QStringLiteral("stud")),
                  postgresName(c.column, prefix))
            << c.value;
        EXPECT_EQ(binds, nameBinds(c.prefix, c.pattern)) << c.value;
        // condition() appends, so the PostgreSQL binds must go before the MySQL call.
        binds.clear();
        EXPECT_EQ(mySql.condition(c.key, QString::fromUtf8(c.value), binds, false, QStringLiteral("stud")),
                  mySqlName(c.column, prefix))
            << c.value;
        EXPECT_EQ(binds, nameBinds(c.prefix, c.pattern)) << c.value;
    }
}

// A value that cannot be matched has to be reported and must not widen a search. condition()
// answers with an empty text and a warning, and the clauses turn that into a condition that is
// never true.
TEST(SqlConditionBuilder, ValuesThatCannotBeMatchedAreFoundAndMatchNothing)
{
    // Has to exist before the first condition() call so that it catches the warnings counted
    // below.
    LogCapture log;
    // Covers lists without any modality, text and a fraction for integer columns, a day that does
    // not exist (30 February), a range with an incomplete end, hour 25, and values holding a NUL
    // character.
    const std::pair<int, QString> cases[] = {
        {AttributeKey::ModalitiesInStudy, QString()},
        {AttributeKey::ModalitiesInStudy, QStringLiteral("\\ ")},
        {AttributeKey::ObjectSeriesRowId, QStringLiteral("abc")},
        {AttributeKey::Rows, QStringLiteral("12.5")},
        {AttributeKey::StudyDate, QStringLiteral("20240230")},
        {AttributeKey::StudyDate, QStringLiteral("20240101-2024")},
        {AttributeKey::StudyTime, QStringLiteral("2500")},
        {AttributeKey::PatientName, QStringLiteral("DOE") + QChar::Null},
        {AttributeKey::StudyInstanceUid, QString(QChar::Null)},
        {AttributeKey::ModalitiesInStudy, QStringLiteral("CT\\") + QChar::Null},
    };
    for (const auto& [key, value] : cases) {
        QStringList binds;
        EXPECT_EQ(postgres.condition(key, value, binds, false), QString()) << key;
        // A rejected value must leave no bind behind, or the binds after it would shift to the
        // wrong placeholders.
        EXPECT_TRUE(binds.isEmpty()) << key;
    }
    // The counts are taken before the next loop, whose bad values would add further warnings. Two
    // lists are empty, three dates or times are wrong, and three values hold a NUL, one of them
    // inside a list of modalities.
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Storage Module: toSQLCondition: modalities list format is wrong")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("[WARN] Main: wrong integer parameter value: abc")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WARN] Main: wrong integer parameter value: 12.5")));
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Storage Module: toSQLCondition: wrong date or time value: ")), 3);
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Storage Module: toSQLCondition: a value holds a NUL character")), 3);
    // Searches find such a value before they run; in a statement it is a condition matching nothing.
    const std::pair<int, QString> unmatchable[] = {
        {AttributeKey::ModalitiesInStudy, QString()},          {AttributeKey::Rows, QStringLiteral("12.5")},
        {AttributeKey::StudyDate, QStringLiteral("notadate")}, {AttributeKey::StudyDate, QStringLiteral("2024'")},
        {AttributeKey::StudyTime, QStringLiteral("99")},       {AttributeKey::Modality, QString(QChar::Null)},
        {AttributeKey::PatientName, QString(QChar::Null)},
    };
    for (const auto& [key, value] : unmatchable) {
        // The valid Patient ID beside the bad value shows that the search for the bad key passes
        // over good ones.
        const AttributeMap conditions{{AttributeKey::PatientId, QStringLiteral("A*")}, {key, value}};
        EXPECT_EQ(postgres.firstUnmatchableKey(conditions, false), key);
        QStringList binds;
        // Leaving the bad key out would return the rows of every patient whose ID starts with A;
        // "1 = 0" keeps the statement valid and its result empty.
        EXPECT_TRUE(postgres
                        .levelWhereClause(conditions, binds, false, QStringLiteral("s"), QStringLiteral("r"),
                                          QStringLiteral("o"))
                        .contains(QStringLiteral("1 = 0")))
            << key;
    }
    // -1 means that every value can be matched. An open range and a bare "-" are both acceptable
    // values.
    EXPECT_EQ(postgres.firstUnmatchableKey({{AttributeKey::StudyDate, QStringLiteral("20240101-")},
                                            {AttributeKey::StudyTime, QStringLiteral("-")}},
                                           false),
              -1);
}

// A value that matches everything is dropped, so rows whose column is NULL are not lost to a LIKE
// '%'.
TEST(SqlConditionBuilder, UniversalValuesAndEmptyListValuesAddNoCondition)
{
    using namespace AttributeKey;
    const std::pair<int, const char*> universal[] = {
        {PatientName, "*"}, {PatientId, "**"},         {StudyInstanceUid, "*"},  {StudyDate, "-"},
        {StudyTime, "-"},   {ModalitiesInStudy, "\\"}, {ModalitiesInStudy, "*"}, {InstanceNumber, "*"},
    };
    for (const auto& [key, value] : universal) {
        const AttributeMap conditions{{key, QString::fromLatin1(value)}};
        QStringList binds;
        // With no condition left, the word WHERE must be missing too, or the statement would not
        // parse.
        EXPECT_EQ(postgres.levelWhereClause(conditions, binds, false, QStringLiteral("s"), QStringLiteral("r"),
                                            QStringLiteral("o")),
                  QString())
            << key << " " << value;
        EXPECT_TRUE(binds.isEmpty()) << key;
    }
    // An empty value in a list of modalities stands for nothing.
    QStringList binds;
    // One modality remains after the empty entries are dropped, so there is no OR and no bracket
    // around a list.
    EXPECT_EQ(mySql.condition(ModalitiesInStudy, QStringLiteral("\\CT\\"), binds, false, QStringLiteral("stud")),
              mySqlText("EXISTS (SELECT 1 FROM DICOM_SERIES mod_ser WHERE mod_ser.STUDY_ID = stud.ID AND "
                        "mod_ser.SERIES_MODALITY LIKE ? ESCAPE '!')"));
    // A single modality, bound twice for the two halves of MySQL's LIKE.
    EXPECT_EQ(binds, (QStringList{"CT", "CT"}));
}

TEST(SqlConditionBuilder, LevelClausesJoinTheirKeysInKeyOrder)
{
    using namespace AttributeKey;
    // Written out of order on purpose: the map sorts by key, so the text does not depend on how
    // the caller filled it.
    const AttributeMap studyAndSeries{{SeriesInstanceUid, QStringLiteral("1.2.9")},
                                      {PatientId, QStringLiteral("P*")},
                                      {ReferringPhysicianName, QStringLiteral("SMITH^*")}};
    QStringList binds;
    // Study conditions come before series conditions, each with the alias of its own level. The
    // two spaces before the second AND are part of the exact text.
    EXPECT_EQ(postgres.levelWhereClause(studyAndSeries, binds, false, QStringLiteral("d_stud"), QStringLiteral("d_ser"),
                                        QStringLiteral("d_obj")),
              q(" WHERE lower(d_stud.PID) LIKE lower(?) ESCAPE '!' AND ") + postgresName("d_stud.PHYSICIAN_NAME")
                  + q("  AND d_ser.SERIES_UID = ?"));
    // The five binds of the name sit between those of the Patient ID and the series UID, in step
    // with the placeholders.
    EXPECT_EQ(binds, QStringList{"P%"} + nameBinds("SMITH^%", "SMITH^%") + QStringList{"1.2.9"});

    const AttributeMap objectOnly{{Rows, 512}, {SopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.2")}};
    binds.clear();
    EXPECT_EQ(mySql.levelWhereClause(objectOnly, binds, false, QString(), QString(), QStringLiteral("obj")),
              q(" WHERE obj.SOP_CLASS_UID = ? AND obj.DCM_ROWS = ?"));
    // The number 512 is bound as text, like the other values.
    EXPECT_EQ(binds, (QStringList{"1.2.840.10008.5.1.4.1.1.2", "512"}));

    const AttributeMap study{{StudyId, QStringLiteral("S1")}, {PatientName, QStringLiteral("DOE")}};
    binds.clear();
    EXPECT_EQ(mySql.studyWhereClause(study, binds, QStringLiteral("stud")),
              QStringLiteral(" WHERE ") + mySqlName("stud.PATIENT_NAME")
                  + mySqlText(" AND stud.STUDY_ID LIKE ? ESCAPE '!'"));
    binds.clear();
    // The text begins with AND, ready to follow a WHERE that the caller has already written. The
    // name is matched by SOUNDEX here, which takes the name once as given and needs none of the
    // patterns.
    EXPECT_EQ(postgres.levelConditions(study, AttributeLevel::Study, binds, false, QStringLiteral("stud"), true),
              q(" AND SOUNDEX(stud.PATIENT_NAME) = SOUNDEX(?) AND lower(stud.STUDY_ID) LIKE lower(?) ESCAPE '!'"));
    EXPECT_EQ(binds, (QStringList{"DOE", "S1"}));
}

// studyCountJoinClause() takes no alias and writes d_stud itself, so the counting statement has to
// give DICOM_STUDIES that alias.
TEST(SqlConditionBuilder, CountConditionsNameTheStudiesAsDStud)
{
    const AttributeMap withModality{{AttributeKey::ModalitiesInStudy, QStringLiteral("CT")},
                                    {AttributeKey::StudyId, QStringLiteral("S1")}};
    QStringList binds;
    // The modality is tested with EXISTS rather than a join, so a study with several CT series is
    // counted once.
    EXPECT_EQ(postgres.studyCountJoinClause(withModality, binds),
              q(" WHERE EXISTS (SELECT 1 FROM DICOM_SERIES mod_ser WHERE mod_ser.STUDY_ID = d_stud.ID AND "
                "lower(mod_ser.SERIES_MODALITY) LIKE lower(?) ESCAPE '!') AND lower(d_stud.STUDY_ID) LIKE lower(?) "
                "ESCAPE '!'"));
    EXPECT_EQ(binds, (QStringList{"CT", "S1"}));

    binds.clear();
    const AttributeMap withoutModality{{AttributeKey::StudyInstanceUid, QStringLiteral("1.2")}};
    EXPECT_EQ(mySql.studyCountJoinClause(withoutModality, binds), q(" WHERE d_stud.STUDY_UID = ?"));
}

// The worklist and workitem clauses handle their own keys first and then add the study keys,
// whatever the order of the key numbers.
TEST(SqlConditionBuilder, WorklistAndUpsClausesAddTheStudyKeysAfterTheirOwn)
{
    using namespace AttributeKey;
    QStringList binds;
    const AttributeMap worklist{{StudyInstanceUid, QStringLiteral("1.2")}, {SpsModality, QStringLiteral("CT|MR")}};
    EXPECT_EQ(mySql.worklistWhereClause(worklist, binds, true),
              mySqlText(" WHERE (MODALITY LIKE ? ESCAPE '!' OR MODALITY LIKE ? ESCAPE '!') AND STUDY_UID = ?"));
    // The modalities are doubled for MySQL's LIKE, while the UID, compared with "=", is bound
    // once.
    EXPECT_EQ(binds, (QStringList{"CT", "CT", "MR", "MR", "1.2"}));

    const AttributeMap studyOnly{{StudyInstanceUid, QStringLiteral("1.2")}};
    binds.clear();
    // With study keys alone, the last argument decides how the text begins: WHERE for true, AND
    // for false.
    EXPECT_EQ(mySql.worklistWhereClause(studyOnly, binds, true), q(" WHERE STUDY_UID = ?"));
    binds.clear();
    EXPECT_EQ(mySql.worklistWhereClause(studyOnly, binds, false), q(" AND STUDY_UID = ?"));
    binds.clear();
    EXPECT_EQ(postgres.upsWhereClause(studyOnly, binds, false), q(" AND STUDY_UID = ?"));

    // The patient's weight has no column: it is left out rather than compared with nothing.
    const AttributeMap ups{{ProcedureStepState, QStringLiteral("SCHEDULED")},
                           {PatientWeight, QStringLiteral("70")},
                           {WorklistPatientName, QStringLiteral("DOE")}};
    binds.clear();
    // Here the clause has keys of its own and begins with WHERE although the last argument is
    // false. The weight leaves no trace in the text or the binds.
    EXPECT_EQ(postgres.upsWhereClause(ups, binds, false),
              QStringLiteral(" WHERE ") + postgresName("PATIENT_NAME")
                  + q(" AND lower(STEP_STATUS) LIKE lower(?) ESCAPE '!'"));
    EXPECT_EQ(binds, nameBinds("DOE%", "DOE") + QStringList{"SCHEDULED"});
    binds.clear();
    // A map whose only key has no column behaves like an empty one: no WHERE with nothing after
    // it.
    EXPECT_EQ(postgres.upsWhereClause({{PatientWeight, QStringLiteral("70")}}, binds, false), QString());
}

// Callers can append the result without checking the map first, since no clause leaves a stray
// WHERE or AND.
TEST(SqlConditionBuilder, AnEmptyMapGivesNoTextFromAnyClause)
{
    const AttributeMap empty;
    QStringList binds;
    for (const SqlConditionBuilder* builder : {&mySql, &postgres}) {
        EXPECT_EQ(builder->studyWhereClause(empty, binds, QStringLiteral("stud")), QString());
        EXPECT_EQ(builder->levelWhereClause(empty, binds, true, QStringLiteral("a"), QStringLiteral("b"),
                                            QStringLiteral("c")),
                  QString());
        EXPECT_EQ(builder->studyCountJoinClause(empty, binds), QString());
        EXPECT_EQ(builder->worklistWhereClause(empty, binds, true), QString());
        EXPECT_EQ(builder->upsWhereClause(empty, binds, true), QString());
    }
    // One list went through all ten calls, so a bind added by any of them would show here.
    EXPECT_TRUE(binds.isEmpty());
}

// Looks at the plain key to column mapping, without alias or value. An empty text stands for a key
// that has no single column.
TEST(SqlConditionBuilder, KeyColumnsAreThoseOfTheIndexTables)
{
    using namespace AttributeKey;
    // Study time is cut to its first six characters, hours to seconds, so that a stored fraction
    // does not count. Modalities in study have no column because they are looked up through the
    // series, and -1 and 71 show that ids without a column give an empty text.
    const std::pair<int, const char*> cases[] = {
        {PatientId, "PID"},
        {StudyTime, "SUBSTR(STUDY_TIME, 1, 6)"},
        {ModalitiesInStudy, ""},
        {SeriesStudyRowId, "STUDY_ID"},
        {Rows, "DCM_ROWS"},
        {WorklistPatientId, "PID"},
        {PatientWeight, ""},
        {PatientSize, ""},
        {UpsFinishTime, "FINISH_TIME"},
        {-1, ""},
        {71, ""},
    };
    for (const auto& [key, column] : cases)
        EXPECT_EQ(attributeKeyColumn(key), q(column)) << key;
}
