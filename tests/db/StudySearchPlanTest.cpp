#include "db/SqlConditionBuilder.h"
#include "db/StudyDAO.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

// The statement with its values written in as literals: PostgreSQL explains no prepared statement,
// and literals let the planner see the values as it does for a statement prepared per search.
QString withLiterals(QString sql, const QStringList& binds)
{
    int from = 0;
    for (QString value : binds) {
        const int mark = sql.indexOf(QLatin1Char('?'), from);
        const QString literal = QStringLiteral("'%1'").arg(value.replace(QLatin1Char('\''), QStringLiteral("''")));
        sql.replace(mark, 1, literal);
        from = mark + literal.size();
    }
    return sql;
}

}  // namespace

// The study search of a C-FIND over an archive of many studies: each key's condition is served
// by an index of its column, never by reading the whole table.
TEST(StudySearchPlan, StudyKeysUseTheirIndexesOnPostgres)
{
    TestDatabase db(SqlDialect::Postgres);
    db.exec(QStringLiteral(
        "INSERT INTO DICOM_STUDIES (PID, PATIENT_NAME, STUDY_UID, STUDY_ACCESSION_NUMBER, STUDY_DATE, "
        "STUDY_DATE_CANONICAL) SELECT 'PID' || n, 'NAME' || n || '^GIVEN', '1.2.' || n, 'ACC' || n, d, d FROM "
        "(SELECT n, to_char(DATE '2000-01-01' + n, 'YYYYMMDD') AS d FROM generate_series(1, 20000) AS n) AS days"));
    db.exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_MODALITY) SELECT ID, "
                           "STUDY_UID || '.1', 'CT' FROM DICOM_STUDIES"));
    db.exec(QStringLiteral("ANALYZE"));
    const struct {
        int key;
        const char* value;
        const char* index;
    } cases[] = {
        {AttributeKey::PatientId, "PID4711", "dicom_studies_pid_lower_idx"},
        {AttributeKey::PatientName, "NAME1234*", "dicom_studies_patient_name_lower_idx"},
        {AttributeKey::StudyDate, "20240101-20240131", "dicom_studies_date_canonical_idx"},
        {AttributeKey::AccessionNumber, "ACC815", "dicom_studies_accession_lower_idx"},
    };
    for (const auto& c : cases) {
        QStringList binds;
        const AttributeMap conditions{{c.key, QString::fromLatin1(c.value)}};
        const QString statement =
            StudyDAO::foundStudiesStatement(studyWhereClause(conditions, binds, QStringLiteral("stud")));
        QSqlQuery plan = db.exec(QStringLiteral("EXPLAIN ") + withLiterals(statement, binds));
        QStringList lines;
        while (plan.next())
            lines << plan.value(0).toString();
        const QString text = lines.join(QLatin1Char('\n'));
        EXPECT_TRUE(text.contains(QLatin1String(c.index))) << c.value << "\n" << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Seq Scan on dicom_studies"))) << c.value << "\n" << text.toStdString();
    }
}
