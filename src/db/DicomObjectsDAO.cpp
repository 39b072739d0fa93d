/*
 * Stores, finds and deletes the rows of DICOM_OBJECTS and builds DicomObject instances from them,
 * joined with their storage device and mostly with their series and study. The reading methods put
 * a condition with placeholders into a shared select, run it through SqlStatement and let a row
 * reader make one object per row. Values travel beside the SQL text in a list or hash, so the
 * order of positional values must follow the order of the question marks. Inserts and updates
 * share one path that uses a statement kept on the connection. Failures go back to the caller as a
 * DbResult that says what was attempted.
 */
#include "db/DicomObjectsDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/JoinedObjectRows.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <functional>
#include <optional>

namespace {

using DicomObjectsValues = QHash<QString, QVariant>;
// What takes each object of a selection.
using DicomObjectsTaker = std::function<void(std::unique_ptr<DicomObject>)>;

// A call refused before any statement ran.
DbError objectsRefusal(const QString& reason, const QString& attempted)
{
    // The error has no native code, so isTransactionConflict() and isValueTooLarge() both answer
    // false for it: running the same call again would be refused again.
    return DbError(QSqlError(QString(), reason, QSqlError::StatementError), attempted);
}

// The values the insert and the update write alike.
DicomObjectsValues objectValues(const DicomObject& object)
{
    // The keys must match the placeholders in both statements. The transfer syntax is missing here
    // because the insert calls it :transfer_syntax and the update :transfer_syntax_uid; each
    // caller adds its own.
    return {
        {QStringLiteral(":sop_instance_uid"), object.sopInstanceUid},
        {QStringLiteral(":sop_class_uid"), object.sopClassUid},
        {QStringLiteral(":date"), object.contentDate},
        {QStringLiteral(":time"), object.contentTime},
        {QStringLiteral(":number"), object.instanceNumber},
        {QStringLiteral(":rows"), object.rows},
        {QStringLiteral(":columns"), object.columns},
        {QStringLiteral(":bits_allocated"), object.bitsAllocated},
        {QStringLiteral(":number_of_frames"), object.numberOfFrames},
    };
}

// A write of one object row through the statement kept on the connection: the store runs it often.
DbStatus writeObjectRow(SqlConnection& connection, const DicomObject& object, const QString& sql,
                        const DicomObjectsValues& values, const QString& attempted)
{
    // Checked before the statement is touched, so a refused object leaves the table as it was.
    if (object.sopInstanceUid.isEmpty())
        return objectsRefusal(QStringLiteral("the object has no SOP Instance UID"), attempted);
    QElapsedTimer timer;
    timer.start();
    // Both callers pass a constant SQL text and change only the values, which is what lets one
    // prepared statement serve many objects.
    const DbResult<QSqlQuery*> written = SqlStatement::runKept(connection, sql, SqlStatement::named(values), attempted);
    if (!written)
        return written.passOn<void>();
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: " << attempted << " time: " << timer.elapsed() << " msec";
    return {};
}

// Series number, series, object number, object: the row ids make the order total, so that pages
// neither overlap nor skip an object. Instance numbers are texts: the shorter number comes first,
// so that they sort as numbers ("2" before "10") without a conversion that a text could fail.
const QString objectOrder = QStringLiteral(
    "ORDER BY  d_ser.SERIES_NUMBER,  d_ser.ID,  LENGTH(d_obj.OBJECT_NUMBER),  d_obj.OBJECT_NUMBER,  d_obj.ID");
// Limit first, then offset, as objectPageValues() appends them. A limit of 50 with an offset of
// 100 gives the rows 101 to 150 of the ordered result.
const QString paging = QStringLiteral("LIMIT ? OFFSET ?");

// Keeps the order of the list, so that the first text goes to the first question mark.
QVector<QVariant> objectTexts(const QStringList& texts)
{
    return QVector<QVariant>(texts.cbegin(), texts.cend());
}

// The condition's values, with the limit and the offset after them.
SqlStatement::Binder objectPageValues(const QStringList& binds, uint limit, uint offset)
{
    // The condition stands before LIMIT in the statement, so its values come first: the binds "A"
    // and "B" with limit 50 and offset 100 are bound as A, B, 50, 100.
    QVector<QVariant> values = objectTexts(binds);
    values << limit << offset;
    return SqlStatement::positional(values);
}

// The three aliases must be the ones baseJoins() gives the tables. The values belonging to the
// clause are put into binds, which the caller has to bind in that same order.
QString objectWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy)
{
    return buildLevelWhereClause(conditions, binds, fuzzy, QStringLiteral("d_stud"), QStringLiteral("d_ser"),
                                 QStringLiteral("d_obj"));
}

// Whether a UID key names entities one by one (a UID or a list of them, no wildcard): an object
// search must be narrowed by the series or the study that way.
bool namesUids(const QString& uids)
{
    // A list such as "1.2\3.4" passes, while an empty key, "1.2*" and "1.2.?" do not.
    return !uids.isEmpty() && !uids.contains(QLatin1Char('*')) && !uids.contains(QLatin1Char('?'));
}

// The conditions of the UID keys: the study, series and objects they name, each UID compared
// exactly (a wildcard is no pattern in a UID). Only a study or series key of asterisks, the
// universal value, adds none; a SOP Instance UID key is always a list of UIDs.
QString namedUidConditions(const AttributeMap& keys, QStringList& binds)
{
    // The order of this table is the order of the conditions and also that of their values in
    // binds.
    const std::pair<int, int> uidKeys[] = {
        {AttributeKey::StudyInstanceUid, UidListLevel::Study},
        {AttributeKey::SeriesInstanceUid, UidListLevel::Series},
        {AttributeKey::SopInstanceUid, UidListLevel::Object},
    };
    QStringList conditions;
    for (const auto& [key, level] : uidKeys) {
        const QString value = keys.value(key).toString();
        // Counts asterisks against the length: "**" has 2 of 2 and adds no condition, while "1.2*"
        // has 1 of 4 and is compared as it stands. For the SOP Instance UID even "*" is taken as a
        // UID to compare.
        const bool universal = key != AttributeKey::SopInstanceUid && value.count(QLatin1Char('*')) == value.size();
        if (value.isEmpty() || universal)
            continue;
        // A backslash separates the values of a list, so "1.2\3.4" asks for a condition with two
        // placeholders and adds two values. Both must grow together, or the values after them
        // would land on the wrong placeholders.
        const QStringList uids = value.split(QLatin1Char('\\'));
        conditions << uidInCondition(level, uids.size());
        binds << uids;
    }
    // Empty when no key added a condition. The caller that writes WHERE or AND in front must rule
    // that out first, as selectByUid() does through namesParent().
    return conditions.join(QStringLiteral(" AND "));
}

// The base select's joins, up to and including the study, without the select list.
const QString& baseJoins()
{
    // These are inner joins: an object whose storage device, series or study row is missing does
    // not appear in the result. The aliases dsd, d_ser, d_stud and d_obj are used by the
    // conditions throughout.
    static const QString joins = QStringLiteral(
        "FROM DICOM_OBJECTS d_obj INNER JOIN DICOM_STORAGE_DEVICES dsd ON d_obj.STORAGE_DEVICE_ID = dsd.ID INNER "
        "JOIN DICOM_SERIES d_ser ON d_obj.SERIES_ID = d_ser.ID INNER JOIN DICOM_STUDIES d_stud ON d_ser.STUDY_ID = "
        "d_stud.ID");
    return joins;
}

// What the base select has of the study and the series: their row ids and what a file path and a
// listing of the objects need.
const QVector<int> baseStudyKeys{AttributeKey::StudyInstanceUid, AttributeKey::StudyDate, AttributeKey::PatientId};
const QVector<int> baseSeriesKeys{AttributeKey::SeriesDescription, AttributeKey::Modality,
                                  AttributeKey::SeriesInstanceUid, AttributeKey::SeriesNumber};

// Built at the first call and reused. The trailing space lets baseJoins() follow directly.
const QString& baseSelectList()
{
    static const QString list = QStringLiteral("SELECT ")
        + StudyRows::selectList(QStringLiteral("d_stud"), baseStudyKeys) + QStringLiteral(", ")
        + SeriesRows::selectList(QStringLiteral("d_ser"), baseSeriesKeys) + QStringLiteral(", ")
        + ObjectRows::selectList(QStringLiteral("d_obj"), QStringLiteral("dsd")) + QLatin1Char(' ');
    return list;
}

// A level of the row id and UID selections: 1 study, 2 series, 3 object.
bool isSelectionLevel(int level)
{
    // Also guards the array access in selectById(), which uses the level minus one as its index.
    return level >= UidListLevel::Study && level <= UidListLevel::Object;
}

// Level 7, for example, is reported as "unknown level 7, nothing selected".
DbError objectsRefusedLevel(int level, const QString& attempted)
{
    return objectsRefusal(QStringLiteral("unknown level %1, nothing selected").arg(level), attempted);
}

// Runs the select and hands each joined row to `take` as a new object.
DbStatus takeJoinedObjects(SqlConnection& connection, const QString& sql, const SqlStatement::Binder& bind,
                           NumberForm form, const QString& attempted, const DicomObjectsTaker& take)
{
    QElapsedTimer timer;
    timer.start();
    // The time logged below covers running the statement, not reading its rows.
    const DbResult<QSqlQuery*> selected = SqlStatement::run(connection, sql, bind, attempted);
    if (!selected)
        return selected.passOn<void>();
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Searching images time: " << timer.elapsed() << " msec";
    // The reader needs the columns of a row, so it is made at the first one and then serves the
    // rest. A result without rows never makes it and still counts as success.
    std::optional<JoinedObjectRows> reader;
    // Reading can fail after some rows were already handed to take, so callers must drop what they
    // collected when this returns a failure.
    return SqlStatement::readRows(
        connection, **selected,
        [&](const SqlColumns& row) {
            if (!reader)
                reader.emplace(row, form);
            take(reader->read());
        },
        attempted);
}

// The objects of the select, in the order of its rows.
DbResult<RecordList<DicomObject>> selectJoinedObjects(SqlConnection& connection, const QString& sql,
                                                      const SqlStatement::Binder& bind, NumberForm form,
                                                      const QString& attempted)
{
    RecordList<DicomObject> objects;
    const DbStatus read
        = takeJoinedObjects(connection, sql, bind, form, attempted,
                            [&objects](std::unique_ptr<DicomObject> object) { objects.push_back(std::move(object)); });
    // The objects read before the failure are discarded: a caller gets the whole selection or an
    // error, not a part of it. An empty list is a success, not a "not found".
    if (!read)
        return read.passOn<RecordList<DicomObject>>();
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: DicomObjects were found. Count = " << objects.size();
    return objects;
}

// The base select of the objects whose column is one of the values.
QString objectsWhereIn(const QString& condition)
{
    // The condition must bring its own WHERE. The order and paging places stay empty, so the rows
    // come in whatever order the database gives. All three arguments are filled in one arg() call,
    // so a percent sign in one is not taken for another's place.
    return DicomObjectsDAO::baseSelectQuery().arg(condition, QString(), QString());
}

// The file paths of the objects for which the condition holds; an object without one (no storage
// path, a refused unsafe path) is left out with a WARN line.
DbResult<QStringList> selectPathsWhere(SqlConnection& connection, const QString& condition,
                                       const SqlStatement::Binder& bind)
{
    const QString attempted = QStringLiteral("selecting the file paths of objects");
    QElapsedTimer timer;
    timer.start();
    // Unlike baseSelectQuery(), this query already holds the WHERE, so the condition comes without
    // it.
    const DbResult<QSqlQuery*> selected
        = SqlStatement::run(connection, DicomObjectsDAO::pathSelectQuery().arg(condition), bind, attempted);
    if (!selected)
        return selected.passOn<QStringList>();
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Selecting DicomObject paths time: " << timer.elapsed()
                                    << " msec";
    QStringList paths;
    std::optional<JoinedObjectRows> reader;
    const DbStatus read = SqlStatement::readRows(
        connection, **selected,
        [&](const SqlColumns& row) {
            if (!reader)
                reader.emplace(row, NumberForm::AsStored);
            // The object lives only for this row: it is built to work out its path and then freed.
            const std::unique_ptr<DicomObject> object = reader->read();
            const QString path = object->filePath();
            if (path.isEmpty()) {
                logWarn(LogModuleTag::Storage) << "DicomObjectsDAO: The object " << object->sopInstanceUid
                                               << " has no file path and is left out of the selected paths";
                return;
            }
            paths.append(path);
        },
        attempted);
    if (!read)
        return read.passOn<QStringList>();
    return paths;
}

// The placeholder must be spelled exactly as in the condition, colon included, or the value has
// nothing to bind to.
DbResult<QStringList> selectPathsWhereValue(SqlConnection& connection, const QString& condition,
                                            const QString& placeholder, const QVariant& value)
{
    return selectPathsWhere(connection, condition, SqlStatement::named({{placeholder, value}}));
}

}  // namespace

// The object is const, so the id of the new row is not written back to it; findIdByUid() can look
// it up afterwards.
DbStatus DicomObjectsDAO::insert(SqlConnection& connection, const DicomObject& object)
{
    DicomObjectsValues values = objectValues(object);
    // Without its series or device the object can't be stored: NULL lets the database refuse it.
    values.insert(QStringLiteral(":series_id"), object.series ? QVariant(object.series->id) : QVariant());
    // These three complete the shared values. Together with objectValues() they make twelve, one
    // for each column of the insert.
    values.insert(QStringLiteral(":transfer_syntax"), object.transferSyntaxUid);
    values.insert(QStringLiteral(":device_id"), object.storageDevice ? QVariant(object.storageDevice->id) : QVariant());
    return writeObjectRow(
        connection, object,
        QStringLiteral("INSERT  INTO  DICOM_OBJECTS ( SERIES_ID,  SOP_INSTANCE_UID,  SOP_CLASS_UID,  "
                       "TRANSFER_SYNTAX_UID,  OBJECT_DATE,  OBJECT_TIME,  OBJECT_NUMBER,  STORAGE_DEVICE_ID, DCM_ROWS, "
                       "DCM_COLUMNS, BITS_ALLOCATED, NUMBER_OF_FRAMES) VALUES ( :series_id, :sop_instance_uid, "
                       ":sop_class_uid, :transfer_syntax, :date, :time, :number, :device_id, :rows, :columns, "
                       ":bits_allocated, :number_of_frames)"),
        values, QStringLiteral("inserting an object"));
}

// The row is found by its row id, so even the SOP Instance UID can be changed. The series and the
// storage device are not among the columns written: an update does not move an object to another
// one.
DbStatus DicomObjectsDAO::update(SqlConnection& connection, const DicomObject& object)
{
    DicomObjectsValues values = objectValues(object);
    values.insert(QStringLiteral(":transfer_syntax_uid"), object.transferSyntaxUid);
    values.insert(QStringLiteral(":id"), object.id);
    return writeObjectRow(
        connection, object,
        QStringLiteral("UPDATE DICOM_OBJECTS SET SOP_INSTANCE_UID = :sop_instance_uid, SOP_CLASS_UID = :sop_class_uid, "
                       "TRANSFER_SYNTAX_UID = :transfer_syntax_uid, OBJECT_DATE = :date, OBJECT_TIME = :time, "
                       "OBJECT_NUMBER = :number, DCM_ROWS = :rows, DCM_COLUMNS = :columns, BITS_ALLOCATED = "
                       ":bits_allocated, NUMBER_OF_FRAMES = :number_of_frames WHERE ID = :id"),
        values, QStringLiteral("updating an object"));
}

// Only rows are deleted here. A caller that needs the file paths must fetch them with
// selectPathsByStorage() beforehand, as that method reads these same rows.
DbStatus DicomObjectsDAO::removeByStorage(SqlConnection& connection, int storageDeviceId)
{
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE STORAGE_DEVICE_ID = :id"),
                                 SqlStatement::named({{QStringLiteral(":id"), storageDeviceId}}),
                                 QStringLiteral("removing the objects of a storage"));
}

DbStatus DicomObjectsDAO::removeBySopInstanceUid(SqlConnection& connection, const QString& sopInstanceUid)
{
    return SqlStatement::execute(
        connection, QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = :instance_uid"),
        SqlStatement::named({{QStringLiteral(":instance_uid"), sopInstanceUid}}), QStringLiteral("removing an object"));
}

DbResult<int> DicomObjectsDAO::countBySeriesId(SqlConnection& connection, int seriesId)
{
    const DbResult<int> counted = SqlStatement::selectInt(
        connection, QStringLiteral("SELECT COUNT(*) AS OBJECTS_COUNT FROM DICOM_OBJECTS WHERE SERIES_ID = :id"),
        SqlStatement::named({{QStringLiteral(":id"), seriesId}}), QStringLiteral("counting the objects of a series"));
    // "Not found" becomes a count of 0, so a caller has only a number or a failure to deal with.
    return counted.isNotFound() ? DbResult<int>(0) : counted;
}

// Reads the table alone, without the joins, which makes it the cheaper call when just the row id
// is needed.
DbResult<int> DicomObjectsDAO::findIdByUid(SqlConnection& connection, const QString& sopInstanceUid)
{
    return SqlStatement::selectInt(connection,
                                   QStringLiteral("SELECT ID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = :uid"),
                                   SqlStatement::named({{QStringLiteral(":uid"), sopInstanceUid}}),
                                   QStringLiteral("finding the row id of an object"));
}

// Joins only the storage device, so nothing of the study or the attributes of the series is
// loaded. selectWithFullPath() is the call for an object that needs them.
DbResult<std::unique_ptr<DicomObject>> DicomObjectsDAO::selectBySopInstanceUid(SqlConnection& connection,
                                                                               const QString& sopInstanceUid)
{
    static const QString statement = QStringLiteral("SELECT ")
        + ObjectRows::selectList(QStringLiteral("d_obj"), QStringLiteral("dsd"))
        + QStringLiteral(" FROM DICOM_OBJECTS d_obj INNER JOIN DICOM_STORAGE_DEVICES dsd ON d_obj.STORAGE_DEVICE_ID = "
                         "dsd.ID WHERE d_obj.SOP_INSTANCE_UID = :sop_instance_uid");
    const DbResult<QSqlQuery*> selected = SqlStatement::run(
        connection, statement, SqlStatement::named({{QStringLiteral(":sop_instance_uid"), sopInstanceUid}}),
        QStringLiteral("selecting an object"));
    if (!selected)
        return selected.passOn<std::unique_ptr<DicomObject>>();
    QSqlQuery& query = **selected;
    // A UID without a row is an ordinary outcome and is told apart from the failure above.
    if (!query.next())
        return DbResult<std::unique_ptr<DicomObject>>::notFound();
    // The series is known by its row id only.
    return ObjectRows(SqlColumns(query), NumberForm::AsInteger).read();
}

// The places are, in order, the where clause, the order and the paging. A caller must fill all
// three, with empty strings where it needs nothing, or the marks would stay in the SQL.
const QString& DicomObjectsDAO::baseSelectQuery()
{
    static const QString query = baseSelectList() + baseJoins() + QStringLiteral(" %1 %2 %3");
    return query;
}

DbResult<RecordList<DicomObject>> DicomObjectsDAO::find(SqlConnection& connection, const AttributeMap& conditions,
                                                        bool fuzzy, uint limit, uint offset)
{
    QStringList binds;
    const QString where = objectWhereClause(conditions, binds, fuzzy);
    // Paging relies on the order clause: without a total order, two pages could share an object or
    // miss one.
    return selectJoinedObjects(connection, baseSelectQuery().arg(where, objectOrder + QLatin1Char(' '), paging),
                               objectPageValues(binds, limit, offset), NumberForm::AsStored,
                               QStringLiteral("selecting a page of objects"));
}

// Differs from find() in the columns: the study and series lists are taken without the base keys
// that narrow them there. Conditions, order and paging work the same way.
DbResult<RecordList<DicomObject>> DicomObjectsDAO::searchInstances(SqlConnection& connection,
                                                                   const AttributeMap& conditions, bool fuzzy,
                                                                   uint limit, uint offset)
{
    // Order and paging are the same for each search, so they are part of the fixed text and only
    // the where clause is filled in per call.
    static const QString statement = QStringLiteral("SELECT ") + StudyRows::selectList(QStringLiteral("d_stud"))
        + QStringLiteral(", ") + SeriesRows::selectList(QStringLiteral("d_ser")) + QStringLiteral(", ")
        + ObjectRows::selectList(QStringLiteral("d_obj"), QStringLiteral("dsd")) + QLatin1Char(' ') + baseJoins()
        + QStringLiteral(" %1 ") + objectOrder + QLatin1Char(' ') + paging;
    QStringList binds;
    const QString where = objectWhereClause(conditions, binds, fuzzy);
    return selectJoinedObjects(connection, statement.arg(where), objectPageValues(binds, limit, offset),
                               NumberForm::AsInteger,
                               QStringLiteral("selecting a page of objects with their study and series"));
}

// One of the two is enough. A SOP Instance UID alone does not count, so keys holding nothing else
// give false and selectByUid() refuses them.
bool DicomObjectsDAO::namesParent(const AttributeMap& keys)
{
    return namesUids(keys.value(AttributeKey::SeriesInstanceUid).toString())
        || namesUids(keys.value(AttributeKey::StudyInstanceUid).toString());
}

DbResult<RecordList<DicomObject>> DicomObjectsDAO::selectByUid(SqlConnection& connection, const AttributeMap& keys)
{
    const QString attempted = QStringLiteral("selecting the objects of a study or series");
    if (!namesParent(keys))
        return objectsRefusal(QStringLiteral("neither the series nor the study is named by its UIDs"), attempted);
    // The UID keys are taken out of the copy because namedUidConditions() handles them from the
    // original keys. Left in, they would be passed to the general clause as well and be applied
    // twice.
    AttributeMap attributes = keys;
    for (const int uidKey :
         {AttributeKey::StudyInstanceUid, AttributeKey::SeriesInstanceUid, AttributeKey::SopInstanceUid})
        attributes.remove(uidKey);
    QStringList binds;
    const QString attributeConditions = objectWhereClause(attributes, binds, false);
    // The attribute conditions come first and have filled binds first, so the UIDs must be added
    // after them. Without attributes the clause starts with WHERE here, otherwise the UID part is
    // joined with AND. namesParent() has made sure that the UID part is not empty.
    const QString where = attributeConditions
        + (attributeConditions.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "))
        + namedUidConditions(keys, binds);
    // There is no limit here: the whole study or series is loaded into memory, in the order that
    // find() uses.
    return selectJoinedObjects(connection, baseSelectQuery().arg(where, objectOrder, QString()),
                               SqlStatement::positional(objectTexts(binds)), NumberForm::AsStored, attempted);
}

DbResult<RecordList<DicomObject>> DicomObjectsDAO::selectByUids(SqlConnection& connection, int level,
                                                                const QStringList& uids)
{
    const QString attempted = QStringLiteral("selecting objects by UIDs");
    if (!isSelectionLevel(level))
        return objectsRefusedLevel(level, attempted);
    // The condition gets one placeholder for each UID, so the same list must supply both the count
    // and the values.
    return selectJoinedObjects(connection, objectsWhereIn(uidListCondition(level, uids.size())),
                               SqlStatement::positional(objectTexts(uids)), NumberForm::AsStored, attempted);
}

DbResult<RecordList<DicomObject>> DicomObjectsDAO::selectByPatientIds(SqlConnection& connection,
                                                                      const QStringList& patientIds)
{
    // inListCondition() gives the bare condition, so WHERE is added here before it goes into the
    // base select.
    const QString condition
        = QStringLiteral(" WHERE ") + inListCondition(QStringLiteral("d_stud.PID"), patientIds.size());
    return selectJoinedObjects(connection, objectsWhereIn(condition), SqlStatement::positional(objectTexts(patientIds)),
                               NumberForm::AsStored, QStringLiteral("selecting the objects of patients"));
}

// A UID without a row is simply absent from the hash, so callers must look for missing keys
// themselves. If two rows had the same UID, the later one would replace the earlier.
DbResult<QHash<QString, QSharedPointer<DicomObject>>>
DicomObjectsDAO::selectBySopInstanceUids(SqlConnection& connection, const QStringList& sopInstanceUids)
{
    QHash<QString, QSharedPointer<DicomObject>> objects;
    const DbStatus read = takeJoinedObjects(
        connection, objectsWhereIn(uidListCondition(UidListLevel::Object, sopInstanceUids.size())),
        SqlStatement::positional(objectTexts(sopInstanceUids)), NumberForm::AsStored,
        QStringLiteral("selecting objects by SOP Instance UIDs"), [&objects](std::unique_ptr<DicomObject> object) {
            // Copied before release() empties the pointer. Within one call the order of evaluating
            // the arguments is not fixed, so reading the UID there could meet a null pointer.
            const QString uid = object->sopInstanceUid;
            objects.insert(uid, QSharedPointer<DicomObject>(object.release()));
        });
    if (!read)
        return read.passOn<QHash<QString, QSharedPointer<DicomObject>>>();
    return objects;
}

DbResult<RecordList<DicomObject>> DicomObjectsDAO::selectById(SqlConnection& connection, int level, int id)
{
    // Ordered by level: level 2 takes index 1, the series. The three texts share the placeholder
    // :id, so one binding serves them all.
    static const char* const conditions[]
        = {" WHERE d_stud.ID = :id", " WHERE d_ser.ID = :id", " WHERE d_obj.ID = :id"};
    const QString attempted = QStringLiteral("selecting objects by row id");
    // Must stay ahead of the array access below, which a level of 0 or 4 would take out of bounds.
    if (!isSelectionLevel(level))
        return objectsRefusedLevel(level, attempted);
    return selectJoinedObjects(connection, objectsWhereIn(QLatin1String(conditions[level - 1])),
                               SqlStatement::named({{QStringLiteral(":id"), id}}), NumberForm::AsStored, attempted);
}

DbResult<QSharedPointer<DicomObject>> DicomObjectsDAO::selectWithFullPath(SqlConnection& connection,
                                                                          const QString& sopInstanceUid,
                                                                          const QString& seriesUid,
                                                                          const QString& studyUid)
{
    // The series and study UIDs count only together; if one is empty, the other is ignored and the
    // object is looked up by its own UID alone.
    const bool narrowed = !seriesUid.isEmpty() && !studyUid.isEmpty();
    const QString extra = narrowed
        ? QStringLiteral(" AND d_ser.SERIES_UID = :series_uid AND d_stud.STUDY_UID = :study_uid")
        : QString();
    DicomObjectsValues values{{QStringLiteral(":sop_instance_uid"), sopInstanceUid}};
    // Bound under the same test that added the placeholders, so that the values and the statement
    // match.
    if (narrowed) {
        values.insert(QStringLiteral(":series_uid"), seriesUid);
        values.insert(QStringLiteral(":study_uid"), studyUid);
    }
    const QString sql = baseSelectList() + baseJoins()
        + QStringLiteral(" WHERE d_obj.SOP_INSTANCE_UID = :sop_instance_uid %1").arg(extra);
    QElapsedTimer timer;
    timer.start();
    const DbResult<QSqlQuery*> selected = SqlStatement::run(connection, sql, SqlStatement::named(values),
                                                            QStringLiteral("selecting an object with its full path"));
    if (!selected)
        return selected.passOn<QSharedPointer<DicomObject>>();
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Selecting dicom object with full path time: "
                                    << timer.elapsed() << " msec";
    QSqlQuery& query = **selected;
    // With both UIDs given, an object that exists under another series or study also ends here as
    // "not found".
    if (!query.next())
        return DbResult<QSharedPointer<DicomObject>>::notFound();
    // QSharedPointer cannot take over a unique_ptr directly, so the ownership is released into it.
    // Only the first row is read.
    return QSharedPointer<DicomObject>(JoinedObjectRows(SqlColumns(query), NumberForm::AsInteger).read().release());
}

// Selects fewer columns than the base select, so objects read from it are good for their path and
// not as full records. The caller's condition fills %1 and may use the aliases of baseJoins().
const QString& DicomObjectsDAO::pathSelectQuery()
{
    // What a file path needs.
    static const QString query = QStringLiteral("SELECT ")
        + StudyRows::selectList(QStringLiteral("d_stud"), baseStudyKeys, false) + QStringLiteral(", ")
        + SeriesRows::selectList(QStringLiteral("d_ser"), {AttributeKey::Modality, AttributeKey::SeriesInstanceUid},
                                 false)
        + QStringLiteral(", ")
        + ObjectRows::selectList(QStringLiteral("d_obj"), QStringLiteral("dsd"), {AttributeKey::SopInstanceUid}, false)
        + QLatin1Char(' ') + baseJoins() + QStringLiteral(" WHERE %1");
    return query;
}

// The condition becomes part of the SQL text as it is and must contain :id. Values belong in the
// binding, not in that text.
DbResult<QStringList> DicomObjectsDAO::selectPathsForId(SqlConnection& connection, const QString& condition, int id)
{
    return selectPathsWhereValue(connection, condition, QStringLiteral(":id"), id);
}

// An empty list means that no object of the device has a usable path, which includes a device
// without objects.
DbResult<QStringList> DicomObjectsDAO::selectPathsByStorage(SqlConnection& connection, int storageDeviceId)
{
    return selectPathsWhereValue(connection, QStringLiteral("dsd.ID = :storage_id"), QStringLiteral(":storage_id"),
                                 storageDeviceId);
}

DbResult<QStringList> DicomObjectsDAO::selectPathsByStudyUid(SqlConnection& connection, const QString& studyUid)
{
    return selectPathsWhereValue(connection, QStringLiteral("d_stud.STUDY_UID = :study_uid"),
                                 QStringLiteral(":study_uid"), studyUid);
}

// Takes the row id of the series; selectPathsBySeriesUid() does the same for its UID.
DbResult<QStringList> DicomObjectsDAO::selectPathsBySeriesId(SqlConnection& connection, int seriesId)
{
    return selectPathsWhereValue(connection, QStringLiteral("d_ser.ID = :series_id"), QStringLiteral(":series_id"),
                                 seriesId);
}

// The UID is compared exactly, so neither a wildcard nor a backslash list works here.
DbResult<QStringList> DicomObjectsDAO::selectPathsBySeriesUid(SqlConnection& connection, const QString& seriesUid)
{
    return selectPathsWhereValue(connection, QStringLiteral("d_ser.SERIES_UID = :series_uid"),
                                 QStringLiteral(":series_uid"), seriesUid);
}
