/*
 * Builds the pieces of SQL text that data-access code puts into its statements: id expressions, IN
 * lists, ORDER BY clauses and the AE title select. Sort keys are translated through fixed tables,
 * so text from a request is compared but never copied into a clause. The functions are pure: they
 * share only constant tables and can be called in any order.
 */
#include "db/DAOUtils.h"

#include <QStringList>

namespace {

struct SortColumn {
    const char* key;
    const char* column;
};

// The array is taken by reference so that its length N is deduced and the loop needs no end
// marker. An unknown key gives a null text, which callers test with isEmpty().
template <size_t N>
QString lookUpSortColumn(const SortColumn (&map)[N], const QString& key)
{
    for (const SortColumn& entry : map) {
        if (key.compare(QLatin1String(entry.key), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(entry.column);
    }
    return QString();
}

const SortColumn studySortColumns[] = {
    {"pid", "PID"},
    {"patientName", "PATIENT_NAME"},
    {"patientSex", "PATIENT_SEX"},
    {"patientDob", "PATIENT_DOB"},
    {"date", "STUDY_DATE"},
    {"modality", "MODALITIES"},
    {"accessionNumber", "STUDY_ACCESSION_NUMBER"},
};

// The same key can name another column than in the study table: accessionNumber is
// ACCESSION_NUMBER here but STUDY_ACCESSION_NUMBER there.
const SortColumn procedureSortColumns[] = {
    {"patientId", "PID"},          {"patientName", "PATIENT_NAME"},         {"patientSex", "PATIENT_SEX"},
    {"patientDob", "PATIENT_DOB"}, {"accessionNumber", "ACCESSION_NUMBER"}, {"admissionId", "ADMISSION_ID"},
};

const SortColumn scheduledStepSortColumns[] = {
    {"modality", "MODALITY"},
    {"stationAeTitle", "STATION_AE_TITLE"},
    {"startDate", "START_DATE"},
    {"stepDescription", "STEP_DESCRIPTION"},
    {"physicianName", "PHYSICIAN_NAME"},
    {"status", "STEP_STATUS"},
};

}  // namespace

namespace DAOUtils {

QString autoIncrementValue(const QString& driverName, const QString& tableName)
{
    // MySQL assigns the next number when NULL is inserted into an auto-increment column. Any other
    // driver name takes the sequence branch, so the table needs a sequence named after it.
    if (driverName == QLatin1String("QMYSQL"))
        return QStringLiteral("NULL");
    return QStringLiteral("nextval('%1_SEQUENCE')").arg(tableName);
}

QVariant nullWhenEmpty(const QString& text)
{
    // A QVariant made from a type alone is null, and Qt binds it as SQL NULL.
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

}  // namespace DAOUtils

QString uidInCondition(int level, int count)
{
    QString column;
    switch (level) {
    case UidListLevel::Study:
        column = QStringLiteral("d_stud.STUDY_UID");
        break;
    case UidListLevel::Series:
        column = QStringLiteral("d_ser.SERIES_UID");
        break;
    case UidListLevel::Object:
        column = QStringLiteral("d_obj.SOP_INSTANCE_UID");
        break;
    default:
        return QString();
    }
    return inListCondition(column, count);
}

QString inListCondition(const QString& column, int count)
{
    QStringList placeholders;
    for (int i = 0; i < count; ++i)
        placeholders << QStringLiteral("?");
    // The column goes in as plain text and only the values are bound. For d_ser.SERIES_UID and a
    // count of 3 the result is "d_ser.SERIES_UID IN (?,?,?)", and the caller has to bind exactly
    // three values.
    return QStringLiteral("%1 IN (%2)").arg(column, placeholders.join(QLatin1Char(',')));
}

QString uidListCondition(int level, int count)
{
    const QString condition = uidInCondition(level, count);
    // An unknown level stays empty instead of leaving a bare WHERE. The leading space lets the
    // clause be appended directly to a statement.
    return condition.isEmpty() ? condition : QStringLiteral(" WHERE ") + condition;
}

QString orderByClause(const QString& sortKey, bool ascending, int keySet)
{
    if (sortKey.isEmpty())
        return QString();
    // Any key set other than Worklist uses the study table. With the study set, "PATIENTNAME"
    // descending gives "ORDER BY PATIENT_NAME DESC", without a leading space.
    const QString column = keySet == SortKeySet::Worklist ? worklistSortColumn(sortKey) : studySortColumn(sortKey);
    if (column.isEmpty())
        return QString();
    return QStringLiteral("ORDER BY %1 %2").arg(column, ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

QString studySortColumn(const QString& key)
{
    return lookUpSortColumn(studySortColumns, key);
}

QString procedureSortColumn(const QString& key)
{
    return lookUpSortColumn(procedureSortColumns, key);
}

QString worklistSortColumn(const QString& key)
{
    // The procedure table is asked first and would win if a key stood in both tables; "status" is
    // not in it and so becomes STEP_STATUS from the step table.
    const QString procedureColumn = procedureSortColumn(key);
    return procedureColumn.isEmpty() ? lookUpSortColumn(scheduledStepSortColumns, key) : procedureColumn;
}

QString aeTitleSelectQuery()
{
    // AETitleDAO::select reads the result by these aliases, so they must change together.
    return QStringLiteral(
        "SELECT   ID AS ID,   AE_TITLE AS AE_TITLE,   DESCRIPTION AS DESCRIPTION,   PREFERRED_TRANSFER_SYNTAX AS "
        "TRANSFER_SYNTAX,   IP AS IP,   PORT AS PORT,   USE_SECURE_PORT AS USE_SECURE_PORT,   RIGHTS AS RIGHTS,   "
        "CERT_FILE_NAME AS CERT_FILE_NAME FROM   AE_TITLES WHERE   TITLE_TYPE = :type GROUP BY   ID,   AE_TITLE,   "
        "DESCRIPTION,   TRANSFER_SYNTAX,   IP,   PORT,   USE_SECURE_PORT,   RIGHTS,   CERT_FILE_NAME ORDER BY   ID "
        "ASC ");
}
