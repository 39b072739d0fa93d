#include "db/SqlConditionBuilder.h"
#include "db/StudyDAO.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QSqlRecord>

#include <gtest/gtest.h>

namespace {

// The statement with its values written in as literals: PostgreSQL explains no prepared statement,
// and literals let the planner see the values as it does for a statement prepared per search.
// MariaDB's literals take a backslash as an escape.
QString withLiterals(QString sql, const QStringList& binds, bool postgres)
{
    int from = 0;
    for (QString value : binds) {
        const int mark = sql.indexOf(QLatin1Char('?'), from);
        if (!postgres)
            value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        const QString literal = QStringLiteral("'%1'").arg(value.replace(QLatin1Char('\''), QStringLiteral("''")));
        sql.replace(mark, 1, literal);
        from = mark + literal.size();
    }
    return sql;
}

// The study search of a C-FIND over an archive of many studies: each key's condition is served
// by an index of its column, never by reading the whole table.
class StudySearchPlan : public testing::TestWithParam<SqlDialect> {
protected:
    bool postgres() const { return GetParam() == SqlDialect::Postgres; }

    // 20000 studies of one series each, a study date a day.
    static void fill(const TestDatabase& db, bool postgres)
    {
        const QString numbers = postgres
            ? QStringLiteral(
                "SELECT n, to_char(DATE '2000-01-01' + n, 'YYYYMMDD') AS d FROM generate_series(1, 20000) AS n")
            : QStringLiteral("SELECT seq AS n, DATE_FORMAT(DATE '2000-01-01' + INTERVAL seq DAY, '%Y%m%d') AS d FROM "
                             "seq_1_to_20000");
        db.exec(
            QStringLiteral("INSERT INTO DICOM_STUDIES (PID, PATIENT_NAME, STUDY_UID, STUDY_ACCESSION_NUMBER, "
                           "STUDY_DATE, STUDY_DATE_CANONICAL) SELECT CONCAT('PID', n), CONCAT('NAME', n, '^GIVEN'), "
                           "CONCAT('1.2.', n), CONCAT('ACC', n), d, d FROM (%1) AS days")
                .arg(numbers));
        db.exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_MODALITY) SELECT ID, "
                               "CONCAT(STUDY_UID, '.1'), 'CT' FROM DICOM_STUDIES"));
        db.exec(postgres
                    ? QStringLiteral("ANALYZE")
                    : QStringLiteral("ANALYZE TABLE DICOM_STUDIES, DICOM_SERIES, STUDY_SUMMARIES, SERIES_SUMMARIES"));
    }

    // The plan as text: PostgreSQL's lines, or MariaDB's rows as "<table> <access type> <key>".
    QString plan(const TestDatabase& db, const QString& statement) const
    {
        QSqlQuery rows = db.exec(QStringLiteral("EXPLAIN ") + statement);
        QStringList lines;
        while (rows.next()) {
            if (postgres()) {
                lines << rows.value(0).toString();
                continue;
            }
            const QSqlRecord record = rows.record();
            lines << QStringLiteral("%1 %2 %3")
                         .arg(rows.value(record.indexOf(QStringLiteral("table"))).toString(),
                              rows.value(record.indexOf(QStringLiteral("type"))).toString(),
                              rows.value(record.indexOf(QStringLiteral("key"))).toString());
        }
        return lines.join(QLatin1Char('\n'));
    }
};

}  // namespace

TEST_P(StudySearchPlan, StudyKeysUseTheirIndexes)
{
    TestDatabase db(GetParam());
    fill(db, postgres());
    const struct {
        int key;
        const char* value;
        const char* index;  // PostgreSQL's; MariaDB's is the upper-case name without "_LOWER"
    } cases[] = {
        {AttributeKey::PatientId, "PID4711", "dicom_studies_pid_lower_idx"},
        {AttributeKey::PatientName, "NAME1234*", "dicom_studies_patient_name_lower_idx"},
        {AttributeKey::PatientName, "NAME1234^GIVEN^^", "dicom_studies_patient_name_lower_idx"},
        {AttributeKey::StudyDate, "20240101-20240131", "dicom_studies_date_canonical_idx"},
        {AttributeKey::AccessionNumber, "ACC815", "dicom_studies_accession_lower_idx"},
    };
    for (const auto& c : cases) {
        QStringList binds;
        const AttributeMap conditions{{c.key, QString::fromLatin1(c.value)}};
        const QString statement
            = StudyDAO::foundStudiesStatement(studyWhereClause(conditions, binds, QStringLiteral("stud")));
        const QString text = plan(db, withLiterals(statement, binds, postgres()));
        if (postgres()) {
            EXPECT_TRUE(text.contains(QLatin1String(c.index))) << c.value << "\n" << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("Seq Scan on dicom_studies"))) << c.value << "\n"
                                                                                     << text.toStdString();
            continue;
        }
        const QString index = QString::fromLatin1(c.index).toUpper().remove(QStringLiteral("_LOWER"));
        EXPECT_TRUE(text.contains(QStringLiteral("stud range %1").arg(index))) << c.value << "\n" << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("summ eq_ref PRIMARY"))) << c.value << "\n" << text.toStdString();
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(StudySearchPlan);
