#include "db/StudyDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "db/SqlStatement.h"
#include "db/StudyRows.h"
#include "dicom/records/DicomDateTime.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <optional>

namespace {

using StudyValues = QHash<QString, QVariant>;

const QString studyAlias = QStringLiteral("stud");

// Every study column with the row id, and its counts and modalities from its summary row.
const QString& studyColumns()
{
    static const QString columns = StudyRows::selectList(studyAlias)
        + QStringLiteral(", summ.NUMBER_OF_SERIES AS %1, summ.NUMBER_OF_OBJECTS AS %2, summ.MODALITIES_IN_STUDY AS %3")
              .arg(QLatin1String(StudyRows::seriesCountName), QLatin1String(StudyRows::imagesCountName),
                   QLatin1String(StudyRows::modalitiesName));
    return columns;
}

// A study is found once it has a series, as when its series were joined to count them.
const QString fromStudiesWithSummaries = QStringLiteral(" FROM DICOM_STUDIES stud INNER JOIN STUDY_SUMMARIES summ ON "
                                                        "summ.STUDY_ID = stud.ID AND summ.NUMBER_OF_SERIES > 0 ");

// Series and object keys match through the study's series and objects: joined only for them, and
// grouped so that each study comes once (every selected column depends on the two row ids).
struct StudyRelatedRows {
    QString join;
    QString group;
};

StudyRelatedRows studyRelatedRows(const AttributeMap& conditions)
{
    const bool objects = AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Object);
    if (!objects && !AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Series))
        return {};
    return {QStringLiteral("INNER JOIN DICOM_SERIES ser ON ser.STUDY_ID = stud.ID ")
                + (objects ? QStringLiteral("INNER JOIN DICOM_OBJECTS obj ON obj.SERIES_ID = ser.ID ") : QString()),
            QStringLiteral(" GROUP BY stud.ID, summ.STUDY_ID")};
}

const QString& driverName()
{
    return DatabaseSettings::instance()->driverName();
}

bool studyIsPostgres()
{
    return driverName() == QLatin1String("QPSQL");
}

StudyValues studyValues(const Study& study)
{
    return {
        {QStringLiteral(":patient_id"), study.patientRowId},
        {QStringLiteral(":pid"), study.patientId},
        {QStringLiteral(":patient_name"), study.patientName},
        {QStringLiteral(":patient_sex"), study.patientSex},
        {QStringLiteral(":patient_dob"), study.patientBirthDate},
        {QStringLiteral(":uid"), study.studyInstanceUid},
        {QStringLiteral(":accession_number"), study.accessionNumber()},
        {QStringLiteral(":date"), study.studyDate},
        {QStringLiteral(":time"), study.studyTime},
        {QStringLiteral(":canonical_date"), DAOUtils::nullWhenEmpty(DicomDateTime::canonicalDate(study.studyDate))},
        {QStringLiteral(":canonical_time"), DAOUtils::nullWhenEmpty(DicomDateTime::canonicalTime(study.studyTime))},
        {QStringLiteral(":description"), study.studyDescription},
        {QStringLiteral(":physician_name"), study.referringPhysicianName},
        {QStringLiteral(":study_id"), study.studyId()},
        {QStringLiteral(":institution_name"), study.institutionName},
    };
}

DAOUtils::QueryBinder studyPositionalBinder(const QStringList& binds, const QVariant& limit, const QVariant& offset)
{
    return [binds, limit, offset](QSqlQuery& query) {
        for (const QString& value : binds)
            query.addBindValue(value);
        query.addBindValue(limit);
        query.addBindValue(offset);
    };
}

const DAOUtils::StatementMessages searchMessages{"StudyDAO: Error during selecting Studies. Cannot open connection",
                                                 "StudyDAO: Error during selecting Studies. Cannot execute query",
                                                 "StudyDAO: Find study time: "};

// Appends the rows; on PostgreSQL every row carries the total.
bool readSearchRows(SqlConnection& connection, RecordList<Study>& studies, int* total)
{
    const bool totalInRows = total && studyIsPostgres();
    std::optional<StudyRows> reader;
    const bool read = DAOUtils::readRows(connection, searchMessages.failed, [&](const SqlColumns& row) {
        if (!reader)
            reader.emplace(row);
        studies.push_back(reader->read());
        if (totalInRows)
            *total = row.number("TOTAL_COUNT");
    });
    if (read)
        logTrace(LogModuleTag::Storage) << "StudyDAO: Studies were found. Count: " << studies.size();
    return read;
}

const DAOUtils::StatementMessages studyRemoveMessages{"StudyDAO: Error during removing Study. Cannot open connection",
                                                      "StudyDAO: Error during removing Study. Cannot execute query",
                                                      "StudyDAO: Removing Study time: "};

}  // namespace

bool StudyDAO::insert(Study& study, QSharedPointer<SqlConnection> connection, bool* inserted)
{
    if (study.studyInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "StudyDAO: Study UID can't be empty";
        return false;
    }
    // One connection for the insert, its id and the lookup, also when the caller gives none.
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    return DAOUtils::insertOrFind(
        *connection, [&] { return _insert(study, connection); },
        [&] { return selectStudyId(study.studyInstanceUid, connection); }, study.id,
        {"StudyDAO: Possible Study already exists. Trying to select StudyID",
         "StudyDAO: Study is not exists and cannot be inserted", "StudyDAO: Study found. ID = "},
        inserted);
}

bool StudyDAO::_insert(Study& study, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: Inserting study";
    // The new id is read on the connection the insert ran on.
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    QSqlQuery query;
    const QString sql = QStringLiteral(
        "INSERT INTO DICOM_STUDIES ( PATIENT_ID,  PID,  PATIENT_NAME,  PATIENT_SEX,  PATIENT_DOB,  STUDY_UID,  "
        "STUDY_ACCESSION_NUMBER,  STUDY_DATE,  STUDY_TIME,  STUDY_DESCRIPTION,  PHYSICIAN_NAME,  STUDY_ID,  "
        "INSTITUTION_NAME, STUDY_DATE_CANONICAL, STUDY_TIME_CANONICAL) VALUES (:patient_id, :pid, :patient_name, "
        ":patient_sex, :patient_dob, :uid, :accession_number, :date, :time, :description, :physician_name, "
        ":study_id, :institution_name, :canonical_date, :canonical_time)");
    if (!executeNamedQuery(sql, QStringLiteral("inserting Study"), studyValues(study), query, connection))
        return false;
    const int id = query.lastInsertId().toInt();
    if (id == 0) {
        logError(LogModuleTag::Storage)
            << "StudyDAO: Error during inserting Study. con->lastInsertId() returned 0 value";
        return false;
    }
    study.id = id;
    return true;
}

int StudyDAO::selectStudyId(const QString& studyUid, QSharedPointer<SqlConnection> connection)
{
    // A locking read on MySQL sees the row committed by another transaction after this one began.
    const QString lock = DatabaseSettings::instance()->isMySql() ? QStringLiteral(" LOCK IN SHARE MODE") : QString();
    // The row is read on the connection the statement ran on.
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    QSqlQuery query;
    if (!DAOUtils::runSharedStatement(QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :study_uid")
                                          + lock,
                                      QStringLiteral("selecting StudyID"), {{QStringLiteral(":study_uid"), studyUid}},
                                      query, connection, "StudyDAO: Searching StudyID time: ", ""))
        return 0;
    return query.next() ? query.value(0).toInt() : -1;
}

bool StudyDAO::selectByUid(const QString& studyUid, std::unique_ptr<Study>& study)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: selecting study for StudyUID " << studyUid;
    return DAOUtils::runOwnStatement(
        foundStudiesStatement(QStringLiteral("WHERE stud.STUDY_UID = :study_uid")),
        {"StudyDAO: Error during selecting Study. Cannot open connection",
         "StudyDAO: Error during selecting Study. Cannot execute query", "StudyDAO: Selecting study time: "},
        [&studyUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":study_uid"), studyUid); },
        [&study](SqlConnection& connection) {
            if (connection.query().next())
                study = StudyRows(SqlColumns(connection.query())).read();
            return true;
        });
}

bool StudyDAO::selectStudyIdBySeriesUid(const QString& seriesUid, int& studyId)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: Selecting Study for SeriesUID " << seriesUid;
    studyId = 0;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE SERIES_UID = :series_uid"),
        {"StudyDAO: Error during selecting StudyUID by Series. Cannot open connection",
         "StudyDAO: Error during selecting StudyUID by Series. Cannot execute statement",
         "StudyDAO: Selecting StudyUID by Series time: "},
        [&seriesUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_uid"), seriesUid); },
        DAOUtils::firstIntReader(studyId));
}

bool StudyDAO::findIdByUid(const QString& studyUid, int& studyId)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: find study ID with UID " << studyUid;
    studyId = -1;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :uid"),
        {"StudyDAO: Error during checking Study. Cannot open connection",
         "StudyDAO: Error during checking Study. Cannot execute query", "StudyDAO: Checking study time: "},
        [&studyUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":uid"), studyUid); },
        DAOUtils::firstIntReader(studyId));
}

bool StudyDAO::search(const AttributeMap& conditions, RecordList<Study>& studies, int* total, int limit, int offset,
                      const QString& sortKey, bool ascending)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: Trying search Studies";
    QStringList binds;
    // Qualified: the joined summary table has a STUDY_ID column too.
    const QString where = studyWhereClause(conditions, binds, studyAlias);
    const bool postgres = studyIsPostgres();
    const QString calcFoundRows = total && !postgres ? QStringLiteral("SQL_CALC_FOUND_ROWS ") : QString();
    const QString totalCount = total && postgres ? QStringLiteral(", COUNT(*) OVER() AS TOTAL_COUNT") : QString();
    // The row id breaks ties, so that consecutive pages neither overlap nor skip a study. The sort
    // columns name the study table's columns (no summary column has their names) or the modalities.
    const QString sortOrder = orderByClause(sortKey, ascending, SortKeySet::Study);
    const QString orderBy = sortOrder.isEmpty() ? QStringLiteral(" ORDER BY stud.ID ASC")
                                                : QStringLiteral(" %1, stud.ID ASC").arg(sortOrder);
    const QString sql = QStringLiteral("SELECT ") + calcFoundRows + studyColumns() + totalCount
        + fromStudiesWithSummaries + where + orderBy + QStringLiteral(" LIMIT ? OFFSET ?");
    logTrace(LogModuleTag::Storage) << "Find studies query: " << sql;
    return DAOUtils::runOwnStatement(sql, searchMessages, studyPositionalBinder(binds, limit, offset),
                                     [&studies, total, postgres](SqlConnection& connection) {
                                         if (!readSearchRows(connection, studies, total))
                                             return false;
                                         if (!total || postgres)
                                             return true;
                                         return DAOUtils::selectFoundRows(&connection, *total);
                                     });
}

bool StudyDAO::searchPage(const AttributeMap& conditions, RecordList<Study>& studies, bool fuzzy, uint limit,
                          uint offset)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: Trying search studies";
    QStringList binds;
    const QString where
        = buildLevelWhereClause(conditions, binds, fuzzy, studyAlias, QStringLiteral("ser"), QStringLiteral("obj"));
    const StudyRelatedRows related = studyRelatedRows(conditions);
    const QString sql = QStringLiteral("SELECT ") + studyColumns() + fromStudiesWithSummaries + related.join + where
        + related.group + QStringLiteral(" ORDER BY stud.ID ASC LIMIT ? OFFSET ?");
    logTrace(LogModuleTag::Storage) << "Find studies query: " << sql;
    return DAOUtils::runOwnStatement(
        sql, searchMessages, studyPositionalBinder(binds, limit, offset),
        [&studies](SqlConnection& connection) { return readSearchRows(connection, studies, nullptr); });
}

bool StudyDAO::countStudies(const AttributeMap& conditions, int& count)
{
    QStringList binds;
    const QString joinAndWhere = conditions.isEmpty() ? QString() : studyCountJoinClause(conditions, binds);
    const QString sql
        = QStringLiteral("SELECT COUNT(DISTINCT d_stud.ID) FROM DICOM_STUDIES d_stud %1").arg(joinAndWhere);
    logTrace(LogModuleTag::Storage) << "StudyDAO: SQL query:\n"
                                    << sql << "params: " << binds.join(QStringLiteral(", "));
    return DAOUtils::runOwnStatement(
        sql,
        {"StudyDAO: Error during selecting count of Studies. Cannot open connection",
         "StudyDAO: Error during selecting count of Studies. Cannot execute query"},
        [&binds](QSqlQuery& query) {
            for (const QString& value : binds)
                query.addBindValue(value);
        },
        DAOUtils::firstIntReader(count, -1));
}

QString StudyDAO::foundStudiesStatement(const QString& where)
{
    return QStringLiteral("SELECT ") + studyColumns() + fromStudiesWithSummaries + where;
}

bool StudyDAO::removeById(int studyId)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: Removing Study for ID " << studyId;
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_STUDIES WHERE ID = :study_id"), studyRemoveMessages,
        [studyId](QSqlQuery& query) { query.bindValue(QStringLiteral(":study_id"), studyId); });
}

DbStatus StudyDAO::removeEmpty(SqlConnection& connection)
{
    const DbStatus series = SqlStatement::execute(
        connection,
        QStringLiteral("DELETE FROM DICOM_SERIES WHERE (SELECT COUNT(DICOM_OBJECTS.ID) FROM DICOM_OBJECTS WHERE "
                       "DICOM_OBJECTS.SERIES_ID = DICOM_SERIES.ID) = 0"),
        {}, QStringLiteral("removing series without objects"));
    if (!series)
        return series;
    return SqlStatement::execute(connection,
                                 QStringLiteral("DELETE FROM DICOM_STUDIES WHERE (SELECT COUNT(DICOM_SERIES.ID) FROM "
                                                "DICOM_SERIES WHERE DICOM_SERIES.STUDY_ID = DICOM_STUDIES.ID) = 0"),
                                 {}, QStringLiteral("removing studies without series"));
}

bool StudyDAO::update(const Study& study)
{
    logTrace(LogModuleTag::Storage) << "StudyDAO: Updating Study";
    if (study.studyInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "StudyDAO: Study UID can't be empty";
        return false;
    }
    StudyValues values = studyValues(study);
    values.insert(QStringLiteral(":id"), study.id);
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE DICOM_STUDIES SET   PATIENT_ID = :patient_id,   PID = :pid,   PATIENT_NAME = "
                       ":patient_name,   PATIENT_SEX = :patient_sex,   PATIENT_DOB = :patient_dob,   STUDY_UID = :uid, "
                       "  STUDY_ACCESSION_NUMBER = :accession_number,   STUDY_DATE = :date,   STUDY_TIME = :time,   "
                       "STUDY_DESCRIPTION = :description,   PHYSICIAN_NAME = :physician_name,   STUDY_ID = :study_id, "
                       "  INSTITUTION_NAME = :institution_name, STUDY_DATE_CANONICAL = :canonical_date, "
                       "STUDY_TIME_CANONICAL = :canonical_time WHERE ID = :id"),
        {"StudyDAO: Error during updating StudyID. Cannot open connection",
         "StudyDAO: Error during updating Study. Cannot execute query"},
        DAOUtils::namedBinder(values));
}
