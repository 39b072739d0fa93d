/*
 * Writes, finds, counts and deletes study rows, and builds the SQL of the study searches. The
 * selects that return studies share one column list and one join to the summary rows, and
 * StudyRows turns their rows into studies. The condition builders return SQL text and add its
 * values to a list in the same call, so text and list have to stay in step until they are bound by
 * position. A failed step ends its method, and passOn carries the failure up under the caller's
 * result type.
 */
#include "db/StudyDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlInsertOrFind.h"
#include "db/SqlStatement.h"
#include "db/StudyRows.h"
#include "db/WindowTotal.h"
#include "dicom/records/DicomDateTime.h"

#include <QSqlQuery>

#include <optional>

namespace {

using StudyValues = QHash<QString, QVariant>;

// The FROM, join and GROUP BY texts below spell this alias out, so a change here alone would break
// the statements.
const QString studyAlias = QStringLiteral("stud");

// Every study column with the row id, and its counts and modalities from its summary row.
const QString& studyColumns()
{
    // Built on the first call and shared afterwards, since no argument changes it. The arg call
    // belongs to the second literal only, so the attribute columns are not searched for place
    // markers.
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
    // Goes between the FROM text and the WHERE; it ends in a space because the WHERE is appended
    // directly.
    QString join;
    // Goes after the WHERE and before the ORDER BY; empty when nothing is joined.
    QString group;
};

// Objects reach a study only through their series, so an object key joins both tables, a series
// key the series alone, and study keys nothing. Without the grouping a study with 3 matching
// series would come 3 times and use up 3 places of the page.
StudyRelatedRows studyRelatedRows(const AttributeMap& conditions)
{
    const bool objects = AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Object);
    if (!objects && !AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Series))
        return {};
    return {QStringLiteral("INNER JOIN DICOM_SERIES ser ON ser.STUDY_ID = stud.ID ")
                + (objects ? QStringLiteral("INNER JOIN DICOM_OBJECTS obj ON obj.SERIES_ID = ser.ID ") : QString()),
            QStringLiteral(" GROUP BY stud.ID, summ.STUDY_ID")};
}

// Decides how search gets its total: from a window count in the rows on PostgreSQL, from
// FOUND_ROWS() otherwise.
bool studyIsPostgres()
{
    return DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL");
}

StudyValues studyValues(const Study& study)
{
    // Shared by the insert and the update, so a name added or changed here needs its placeholder
    // in both statements. The canonical date and time are worked out anew from the study's own
    // texts at each write, which keeps the pairs together; an empty canonical text is stored as
    // null.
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

// The failure of a write of a study that has no UID: no statement runs for it.
DbError studyWithoutUid(const QString& attempted)
{
    // The first argument, the driver's text, stays empty because no driver took part; the message
    // stands as the database's text.
    return DbError(
        QSqlError(QString(), QStringLiteral("the study has no Study Instance UID"), QSqlError::StatementError),
        attempted);
}

// The texts bound in order, then the page.
SqlStatement::Binder studyPagedBinder(const QStringList& binds, const QVariant& limit, const QVariant& offset)
{
    // The page values come last because the statements end in LIMIT ? OFFSET ?. Texts A and B with
    // limit 20 and offset 40 are bound as A, B, 20, 40.
    QVector<QVariant> values(binds.cbegin(), binds.cend());
    values << limit << offset;
    return SqlStatement::positional(std::move(values));
}

// A locking read on MySQL sees the row committed by another transaction after this one began: the
// lookup of the study another association inserted first.
DbResult<int> studyIdByUid(SqlConnection& connection, const QString& studyUid, bool locking)
{
    // Empty for findIdByUid and on databases other than MySQL. It starts with a space because it
    // follows the placeholder directly.
    const QString lock
        = locking && DatabaseSettings::instance()->isMySql() ? QStringLiteral(" LOCK IN SHARE MODE") : QString();
    // Kept prepared: the store runs it for a study another association inserted first.
    return SqlStatement::firstInt(SqlStatement::runKept(
        connection, QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :uid") + lock,
        SqlStatement::named({{QStringLiteral(":uid"), studyUid}}), QStringLiteral("selecting the id of a study")));
}

// Only tries the insert and gives the new row id; finding a row that is already there is left to
// the second function that StudyDAO::insert hands over with this one.
DbResult<int> insertStudyRow(SqlConnection& connection, const Study& study)
{
    const QString attempted = QStringLiteral("inserting a study");
    // Kept prepared: every new study of the store runs it.
    const DbResult<QSqlQuery*> inserted = SqlStatement::runKept(
        connection,
        QStringLiteral("INSERT INTO DICOM_STUDIES ( PATIENT_ID,  PID,  PATIENT_NAME,  PATIENT_SEX,  PATIENT_DOB,  "
                       "STUDY_UID,  STUDY_ACCESSION_NUMBER,  STUDY_DATE,  STUDY_TIME,  STUDY_DESCRIPTION,  "
                       "PHYSICIAN_NAME,  STUDY_ID,  INSTITUTION_NAME, STUDY_DATE_CANONICAL, STUDY_TIME_CANONICAL) "
                       "VALUES (:patient_id, :pid, :patient_name, :patient_sex, :patient_dob, :uid, "
                       ":accession_number, :date, :time, :description, :physician_name, :study_id, "
                       ":institution_name, :canonical_date, :canonical_time)"),
        SqlStatement::named(studyValues(study)), attempted);
    if (!inserted)
        return inserted.passOn<int>();
    const DbResult<qint64> id = SqlStatement::insertedId(**inserted, attempted);
    if (!id)
        return id.passOn<int>();
    // The id arrives as 64 bits while row ids are int in this class, so it has to stay within the
    // range of int.
    return int(*id);
}

// Appends the rows; on PostgreSQL every row carries the total, when the statement selects it.
DbStatus readStudyRows(SqlConnection& connection, QSqlQuery& query, RecordList<Study>& studies,
                       std::optional<int>* total)
{
    // Made on the first row, so the columns are looked up once for the whole result and not at all
    // for an empty one.
    std::optional<StudyRows> reader;
    return SqlStatement::readRows(
        connection, query,
        [&](const SqlColumns& row) {
            if (!reader)
                reader.emplace(row);
            studies.push_back(reader->read());
            // The number is the same in every row, so overwriting it changes nothing. Without a
            // row it stays unset, which tells search that the page brought no total.
            if (total)
                *total = row.number("TOTAL_COUNT");
        },
        QStringLiteral("reading studies"));
}

// The total of the SQL_CALC_FOUND_ROWS search just run on the connection.
DbResult<int> foundStudyRows(SqlConnection& connection)
{
    // Has to follow the search directly on the same connection: MySQL keeps this number for the
    // session's latest select, so another select in between would replace it.
    return SqlStatement::firstInt(SqlStatement::run(connection, QStringLiteral("SELECT FOUND_ROWS()"), {},
                                                    QStringLiteral("selecting the total of studies")));
}

}  // namespace

DbResult<bool> StudyDAO::insert(SqlConnection& connection, Study& study)
{
    if (study.studyInstanceUid.isEmpty())
        return studyWithoutUid(QStringLiteral("inserting a study"));
    // The lookup asks for the locking read, since a plain one could miss the very row that stood
    // in the insert's way.
    const DbResult<SqlInsertOrFind::Row> row = SqlInsertOrFind::run(
        connection, [&] { return insertStudyRow(connection, study); },
        [&] { return studyIdByUid(connection, study.studyInstanceUid, true); });
    if (!row)
        return row.passOn<bool>();
    // Set for a found row as well, so the caller can use it without asking which case it was. The
    // other fields stay the caller's, even where the stored row differs.
    study.id = row->id;
    return row->inserted;
}

DbResult<std::unique_ptr<Study>> StudyDAO::selectByUid(SqlConnection& connection, const QString& studyUid)
{
    // The join to the summaries leaves out a study row without series, so a UID can be not found
    // here and still have an id through findIdByUid.
    const DbResult<QSqlQuery*> selected = SqlStatement::run(
        connection, foundStudiesStatement(QStringLiteral("WHERE stud.STUDY_UID = :study_uid")),
        SqlStatement::named({{QStringLiteral(":study_uid"), studyUid}}), QStringLiteral("selecting a study"));
    if (!selected)
        return selected.passOn<std::unique_ptr<Study>>();
    QSqlQuery& query = **selected;
    if (!query.next())
        return DbResult<std::unique_ptr<Study>>::notFound();
    return StudyRows(SqlColumns(query)).read();
}

DbResult<int> StudyDAO::selectStudyIdBySeriesUid(SqlConnection& connection, const QString& seriesUid)
{
    // STUDY_ID in the series table is the row id of the study. The column of the same name in
    // DICOM_STUDIES holds the study's own studyId() text instead.
    return SqlStatement::firstInt(
        SqlStatement::run(connection, QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE SERIES_UID = :uid"),
                          SqlStatement::named({{QStringLiteral(":uid"), seriesUid}}),
                          QStringLiteral("selecting the study id of a series")));
}

DbResult<int> StudyDAO::findIdByUid(SqlConnection& connection, const QString& studyUid)
{
    // Takes no lock, unlike the lookup of insert, so the row may have changed or gone by the time
    // the id is used.
    return studyIdByUid(connection, studyUid, false);
}

DbResult<StudyDAO::SearchResult> StudyDAO::search(SqlConnection& connection, const AttributeMap& conditions,
                                                  const SearchPage& page)
{
    QStringList binds;
    // Qualified: the joined summary table has a STUDY_ID column too.
    const QString where = studyWhereClause(conditions, binds, studyAlias);
    const bool postgres = studyIsPostgres();
    // MySQL accepts this modifier only ahead of the selected columns, hence its own place in the
    // statement.
    const QString calcFoundRows = page.withTotal && !postgres ? QStringLiteral("SQL_CALC_FOUND_ROWS ") : QString();
    // The window is counted after the WHERE but before the LIMIT: with 45 matches and a limit of
    // 20, each of the 20 rows carries 45.
    const QString totalCount
        = page.withTotal && postgres ? QStringLiteral(", COUNT(*) OVER() AS TOTAL_COUNT") : QString();
    // The row id breaks ties, so that consecutive pages neither overlap nor skip a study. The sort
    // columns name the study table's columns (no summary column has their names) or the modalities.
    const QString sortOrder = orderByClause(page.sortKey, page.ascending, SortKeySet::Study);
    // The sort text brings its own ORDER BY, so the row id is added to it as a further column;
    // without a sort text the row id orders alone.
    const QString orderBy = sortOrder.isEmpty() ? QStringLiteral(" ORDER BY stud.ID ASC")
                                                : QStringLiteral(" %1, stud.ID ASC").arg(sortOrder);
    const QString sql = QStringLiteral("SELECT ") + calcFoundRows + studyColumns() + totalCount
        + fromStudiesWithSummaries + where + orderBy + QStringLiteral(" LIMIT ? OFFSET ?");
    logTrace(LogModuleTag::Storage) << "Find studies query: " << sql;
    const DbResult<QSqlQuery*> selected = SqlStatement::run(
        connection, sql, studyPagedBinder(binds, page.limit, page.offset), QStringLiteral("selecting studies"));
    if (!selected)
        return selected.passOn<SearchResult>();
    SearchResult result;
    std::optional<int> totalInRows;
    const DbStatus read
        = readStudyRows(connection, **selected, result.studies, page.withTotal && postgres ? &totalInRows : nullptr);
    if (!read)
        return read.passOn<SearchResult>();
    result.total = totalInRows.value_or(0);
    // No further query is needed when no total is wanted, when a PostgreSQL row brought it, or
    // when a PostgreSQL page from offset 0 is empty, which leaves the total at 0. With 45 matches
    // and offset 60 on PostgreSQL no row comes back, so the total is fetched below, with the
    // condition values but without this page's limit and offset.
    if (!page.withTotal || (postgres && (totalInRows || page.offset <= 0)))
        return result;
    // A page past the end carries no total on PostgreSQL.
    const DbResult<int> total = postgres
        ? WindowTotal::ofFirstRow(connection, sql, QVector<QVariant>(binds.cbegin(), binds.cend()), "TOTAL_COUNT",
                                  QStringLiteral("selecting the total of studies"))
        : foundStudyRows(connection);
    // Only a real failure ends the search; a total that is not found counts as 0 below.
    if (total.isFailure())
        return total.passOn<SearchResult>();
    result.total = total.valueOr(0);
    return result;
}

DbResult<RecordList<Study>> StudyDAO::searchPage(SqlConnection& connection, const AttributeMap& conditions, bool fuzzy,
                                                 uint limit, uint offset)
{
    QStringList binds;
    // The aliases have to be those of the FROM text and of studyRelatedRows, or the conditions
    // would name tables the statement does not have.
    const QString where
        = buildLevelWhereClause(conditions, binds, fuzzy, studyAlias, QStringLiteral("ser"), QStringLiteral("obj"));
    // Taken from the same conditions as the WHERE text, so a series or object key there finds its
    // table joined.
    const StudyRelatedRows related = studyRelatedRows(conditions);
    // The grouping takes effect before the LIMIT, so offset 40 skips 40 studies and not 40 joined
    // rows.
    const QString sql = QStringLiteral("SELECT ") + studyColumns() + fromStudiesWithSummaries + related.join + where
        + related.group + QStringLiteral(" ORDER BY stud.ID ASC LIMIT ? OFFSET ?");
    logTrace(LogModuleTag::Storage) << "Find studies query: " << sql;
    const DbResult<QSqlQuery*> selected = SqlStatement::run(connection, sql, studyPagedBinder(binds, limit, offset),
                                                            QStringLiteral("selecting studies"));
    if (!selected)
        return selected.passOn<RecordList<Study>>();
    RecordList<Study> studies;
    // Null because this select has no TOTAL_COUNT column to read.
    const DbStatus read = readStudyRows(connection, **selected, studies, nullptr);
    if (!read)
        return read.passOn<RecordList<Study>>();
    return studies;
}

DbResult<int> StudyDAO::countStudies(SqlConnection& connection, const AttributeMap& conditions)
{
    QStringList binds;
    // Without conditions the whole table is counted, including studies without series, which the
    // searches leave out.
    const QString joinAndWhere = conditions.isEmpty() ? QString() : studyCountJoinClause(conditions, binds);
    // DISTINCT counts a study once even when the joined clause repeats it: one study on 3 joined
    // rows adds 1.
    const DbResult<int> count = SqlStatement::firstInt(SqlStatement::run(
        connection, QStringLiteral("SELECT COUNT(DISTINCT d_stud.ID) FROM DICOM_STUDIES d_stud %1").arg(joinAndWhere),
        SqlStatement::positional(QVector<QVariant>(binds.cbegin(), binds.cend())), QStringLiteral("counting studies")));
    // A count always has its row.
    return count.isNotFound() ? DbResult<int>(0) : count;
}

QString StudyDAO::foundStudiesStatement(const QString& where)
{
    // The FROM text provides the aliases stud and summ only, so `where` can name no others. It
    // needs no leading space, and the caller binds its values and adds any order or limit.
    return QStringLiteral("SELECT ") + studyColumns() + fromStudiesWithSummaries + where;
}

DbStatus StudyDAO::removeById(SqlConnection& connection, int studyId)
{
    // Names the study row alone; the rows below it are left to the database. No file paths are
    // gathered here, as StudyRemoval does.
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM DICOM_STUDIES WHERE ID = :study_id"),
                                 SqlStatement::named({{QStringLiteral(":study_id"), studyId}}),
                                 QStringLiteral("removing a study"));
}

DbStatus StudyDAO::removeEmpty(SqlConnection& connection)
{
    // Series go first because this can empty a study: one whose only series has no objects loses
    // it here and is removed by the second delete. The other way round it would stay until the
    // next run.
    const DbStatus series = SqlStatement::execute(
        connection,
        QStringLiteral("DELETE FROM DICOM_SERIES WHERE (SELECT COUNT(DICOM_OBJECTS.ID) FROM DICOM_OBJECTS WHERE "
                       "DICOM_OBJECTS.SERIES_ID = DICOM_SERIES.ID) = 0"),
        {}, QStringLiteral("removing series without objects"));
    // Without a transaction of the caller's, series already removed stay removed even if the
    // second delete fails.
    if (!series)
        return series;
    return SqlStatement::execute(connection,
                                 QStringLiteral("DELETE FROM DICOM_STUDIES WHERE (SELECT COUNT(DICOM_SERIES.ID) FROM "
                                                "DICOM_SERIES WHERE DICOM_SERIES.STUDY_ID = DICOM_STUDIES.ID) = 0"),
                                 {}, QStringLiteral("removing studies without series"));
}

DbStatus StudyDAO::update(SqlConnection& connection, const Study& study)
{
    if (study.studyInstanceUid.isEmpty())
        return studyWithoutUid(QStringLiteral("updating a study"));
    // Every column of the statement is overwritten, so the study has to be completely filled: a
    // field left at its default replaces the stored value. The row is chosen by id, and the UID is
    // among the values written.
    StudyValues values = studyValues(study);
    values.insert(QStringLiteral(":id"), study.id);
    return SqlStatement::execute(
        connection,
        QStringLiteral("UPDATE DICOM_STUDIES SET   PATIENT_ID = :patient_id,   PID = :pid,   PATIENT_NAME = "
                       ":patient_name,   PATIENT_SEX = :patient_sex,   PATIENT_DOB = :patient_dob,   STUDY_UID = :uid, "
                       "  STUDY_ACCESSION_NUMBER = :accession_number,   STUDY_DATE = :date,   STUDY_TIME = :time,   "
                       "STUDY_DESCRIPTION = :description,   PHYSICIAN_NAME = :physician_name,   STUDY_ID = :study_id, "
                       "  INSTITUTION_NAME = :institution_name, STUDY_DATE_CANONICAL = :canonical_date, "
                       "STUDY_TIME_CANONICAL = :canonical_time WHERE ID = :id"),
        SqlStatement::named(values), QStringLiteral("updating a study"));
}
