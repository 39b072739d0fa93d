#include "db/DicomObjectsDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/JoinedObjectRows.h"
#include "db/SqlColumns.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlQueryRunners.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <optional>

namespace {

using DicomObjectsValues = QHash<QString, QVariant>;

const char* const emptyUidWarning = "DicomObjectsDAO: SOPInstanceUID can't be empty";

// The values the insert and the update write alike.
DicomObjectsValues objectValues(const DicomObject& object)
{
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

const char* const findingNoConnection = "DicomObjectsDAO: Error during finding DicomObject. Cannot open connection";
const char* const selectingImagesFailed = "DicomObjectsDAO: Error during selecting images. Cannot execute query";
const char* const wadoSelection = "DicomObjectsDAO: Selecting DicomObjects for WADO";

// Series number, series, object number, object: the row ids make the order total, so that pages
// neither overlap nor skip an object. Instance numbers are texts: the shorter number comes first,
// so that they sort as numbers ("2" before "10") without a conversion that a text could fail.
const QString objectOrder = QStringLiteral(
    "ORDER BY  d_ser.SERIES_NUMBER,  d_ser.ID,  LENGTH(d_obj.OBJECT_NUMBER),  d_obj.OBJECT_NUMBER,  d_obj.ID");
const QString paging = QStringLiteral("LIMIT ? OFFSET ?");

DicomObjectsDAO::ObjectTaker appendTo(RecordList<DicomObject>& objects)
{
    return [&objects](std::unique_ptr<DicomObject> object) { objects.push_back(std::move(object)); };
}

// The condition of a page search and its values, with the limit and the offset after them.
void preparePage(QSqlQuery& query, const QString& statement, const QStringList& binds, uint limit, uint offset)
{
    query.prepare(statement);
    DAOUtils::bindTexts(query, binds);
    query.addBindValue(limit);
    query.addBindValue(offset);
}

QString objectWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy)
{
    return buildLevelWhereClause(conditions, binds, fuzzy, QStringLiteral("d_stud"), QStringLiteral("d_ser"),
                                 QStringLiteral("d_obj"));
}

// Whether a UID key names entities one by one (a UID or a list of them, no wildcard): an object
// search must be narrowed by the series or the study that way.
bool namesUids(const QString& uids)
{
    return !uids.isEmpty() && !uids.contains(QLatin1Char('*')) && !uids.contains(QLatin1Char('?'));
}

// The conditions of the UID keys: the study, series and objects they name, each UID compared
// exactly (a wildcard is no pattern in a UID). Only a study or series key of asterisks, the
// universal value, adds none; a SOP Instance UID key is always a list of UIDs.
QString namedUidConditions(const AttributeMap& keys, QStringList& binds)
{
    const std::pair<int, int> uidKeys[] = {
        {AttributeKey::StudyInstanceUid, UidListLevel::Study},
        {AttributeKey::SeriesInstanceUid, UidListLevel::Series},
        {AttributeKey::SopInstanceUid, UidListLevel::Object},
    };
    QStringList conditions;
    for (const auto& [key, level] : uidKeys) {
        const QString value = keys.value(key).toString();
        const bool universal = key != AttributeKey::SopInstanceUid && value.count(QLatin1Char('*')) == value.size();
        if (value.isEmpty() || universal)
            continue;
        const QStringList uids = value.split(QLatin1Char('\\'));
        conditions << uidInCondition(level, uids.size());
        binds << uids;
    }
    return conditions.join(QStringLiteral(" AND "));
}

// The base select's joins, up to and including the study, without the select list.
const QString& baseJoins()
{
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
    return level >= UidListLevel::Study && level <= UidListLevel::Object;
}

void logRefusedLevel(const char* operation, int level)
{
    logError(LogModuleTag::Storage) << "DicomObjectsDAO: " << operation << ": unknown level " << level
                                    << ". Nothing selected";
}

// The file paths of the objects for which the condition holds; an object without one (no storage
// path, a refused unsafe path) is left out with a WARN line.
DbResult<QStringList> selectPathsWhere(SqlConnection& connection, const QString& condition,
                                       const SqlStatement::Binder& bind)
{
    const QString attempted = QStringLiteral("selecting the file paths of objects");
    QElapsedTimer timer;
    timer.start();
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

DbResult<QStringList> selectPathsWhereValue(SqlConnection& connection, const QString& condition,
                                            const QString& placeholder, const QVariant& value)
{
    return selectPathsWhere(connection, condition, SqlStatement::named({{placeholder, value}}));
}

}  // namespace

bool DicomObjectsDAO::insert(const DicomObject* object, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Inserting DicomObject";
    if (object->sopInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << emptyUidWarning;
        return false;
    }
    DicomObjectsValues values = objectValues(*object);
    // Without its series or device the object can't be stored: NULL lets the database refuse it.
    values.insert(QStringLiteral(":series_id"), object->series ? QVariant(object->series->id) : QVariant());
    values.insert(QStringLiteral(":transfer_syntax"), object->transferSyntaxUid);
    values.insert(QStringLiteral(":device_id"),
                  object->storageDevice ? QVariant(object->storageDevice->id) : QVariant());
    QSqlQuery query;
    return executeNamedQuery(
        QStringLiteral("INSERT  INTO  DICOM_OBJECTS ( SERIES_ID,  SOP_INSTANCE_UID,  SOP_CLASS_UID,  "
                       "TRANSFER_SYNTAX_UID,  OBJECT_DATE,  OBJECT_TIME,  OBJECT_NUMBER,  STORAGE_DEVICE_ID, DCM_ROWS, "
                       "DCM_COLUMNS, BITS_ALLOCATED, NUMBER_OF_FRAMES) VALUES ( :series_id, :sop_instance_uid, "
                       ":sop_class_uid, :transfer_syntax, :date, :time, :number, :device_id, :rows, :columns, "
                       ":bits_allocated, :number_of_frames)"),
        QStringLiteral("inserting DicomObject"), values, query, connection);
}

bool DicomObjectsDAO::update(const DicomObject* object, QSharedPointer<SqlConnection> connection)
{
    logDebug(LogModuleTag::Storage) << "DicomObjectsDAO: Updating DicomObject " << object->sopInstanceUid;
    if (object->sopInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << emptyUidWarning;
        return false;
    }
    DicomObjectsValues values = objectValues(*object);
    values.insert(QStringLiteral(":transfer_syntax_uid"), object->transferSyntaxUid);
    values.insert(QStringLiteral(":id"), object->id);
    QSqlQuery query;
    return DAOUtils::runSharedStatement(
        QStringLiteral("UPDATE DICOM_OBJECTS SET SOP_INSTANCE_UID = :sop_instance_uid, SOP_CLASS_UID = :sop_class_uid, "
                       "TRANSFER_SYNTAX_UID = :transfer_syntax_uid, OBJECT_DATE = :date, OBJECT_TIME = :time, "
                       "OBJECT_NUMBER = :number, DCM_ROWS = :rows, DCM_COLUMNS = :columns, BITS_ALLOCATED = "
                       ":bits_allocated, NUMBER_OF_FRAMES = :number_of_frames WHERE ID = :id"),
        QStringLiteral("updating DicomObject"), values, query, connection,
        "DicomObjectsDAO: Updating DicomObject time: ");
}

DbStatus DicomObjectsDAO::removeByStorage(SqlConnection& connection, int storageDeviceId)
{
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE STORAGE_DEVICE_ID = :id"),
                                 SqlStatement::named({{QStringLiteral(":id"), storageDeviceId}}),
                                 QStringLiteral("removing the objects of a storage"));
}

bool DicomObjectsDAO::removeBySopInstanceUid(const QString& sopInstanceUid)
{
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Removing Object for InstanceUID " << sopInstanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = :instance_uid"),
        {"DicomObjectsDAO: Error during removing Object. Cannot open connection",
         "DicomObjectsDAO: Error during removing Object. Cannot execute query",
         "DicomObjectsDAO: Removing Object time ", ""},
        [&sopInstanceUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":instance_uid"), sopInstanceUid); });
}

bool DicomObjectsDAO::countBySeriesId(int seriesId, int& count)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT COUNT(*) AS OBJECTS_COUNT FROM DICOM_OBJECTS WHERE SERIES_ID = :id"),
        {"DicomObjectsDAO: Error during selecting count of DicomObjects. Cannot open connection",
         "DicomObjectsDAO: Error during selecting count of DicomObjects. Cannot execute query"},
        [seriesId](QSqlQuery& query) { query.bindValue(QStringLiteral(":id"), seriesId); },
        DAOUtils::firstIntReader(count, 0));
}

bool DicomObjectsDAO::findIdByUid(const QString& sopInstanceUid, int& id)
{
    id = -1;
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: find Object ID with UID " << sopInstanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT ID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = :uid"),
        {"DicomObjectsDAO: Error during checking Object. Cannot open connection",
         "DicomObjectsDAO: Error during checking Object. Cannot execute query",
         "DicomObjectsDAO: Checking object time: "},
        [&sopInstanceUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":uid"), sopInstanceUid); },
        DAOUtils::firstIntReader(id));
}

bool DicomObjectsDAO::selectBySopInstanceUid(const QString& sopInstanceUid, std::unique_ptr<DicomObject>& object)
{
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Selecting DicomObject for sopInstanceUID " << sopInstanceUid;
    static const QString statement = QStringLiteral("SELECT ")
        + ObjectRows::selectList(QStringLiteral("d_obj"), QStringLiteral("dsd"))
        + QStringLiteral(" FROM DICOM_OBJECTS d_obj INNER JOIN DICOM_STORAGE_DEVICES dsd ON d_obj.STORAGE_DEVICE_ID = "
                         "dsd.ID WHERE d_obj.SOP_INSTANCE_UID = :sop_instance_uid");
    return DAOUtils::runOwnStatement(
        statement,
        {"DicomObjectsDAO: Error during selecting DicomObject. Cannot open connection",
         "DicomObjectsDAO: Error during selecting DicomObject. Cannot execute query",
         "DicomObjectsDAO: Selecting DicomObject time: "},
        [&sopInstanceUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":sop_instance_uid"), sopInstanceUid); },
        [&object](SqlConnection& connection) {
            // The series is known by its row id only.
            if (connection.query().next())
                object = ObjectRows(SqlColumns(connection.query()), NumberForm::AsInteger).read();
            return true;
        });
}

const QString& DicomObjectsDAO::baseSelectQuery()
{
    static const QString query = baseSelectList() + baseJoins() + QStringLiteral(" %1 %2 %3");
    return query;
}

bool DicomObjectsDAO::readObjects(SqlConnection& connection, const ObjectTaker& take)
{
    QSqlQuery& query = connection.query();
    QElapsedTimer timer;
    timer.start();
    if (!query.exec()) {
        DAOUtils::logError(selectingImagesFailed, &connection);
        return false;
    }
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Searching images time: " << timer.elapsed() << " msec";
    int count = 0;
    std::optional<JoinedObjectRows> reader;
    if (!DAOUtils::readRows(connection, selectingImagesFailed, [&](const SqlColumns& row) {
            if (!reader)
                reader.emplace(row, NumberForm::AsStored);
            take(reader->read());
            ++count;
        }))
        return false;
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: DicomObjects were found. Count = " << count;
    return true;
}

bool DicomObjectsDAO::find(const AttributeMap& conditions, RecordList<DicomObject>& objects, bool fuzzy, uint limit,
                           uint offset)
{
    return DAOUtils::withOwnConnection(findingNoConnection, [&](SqlConnection& connection) {
        QStringList binds;
        const QString where = objectWhereClause(conditions, binds, fuzzy);
        preparePage(connection.query(), baseSelectQuery().arg(where, objectOrder + QLatin1Char(' '), paging), binds,
                    limit, offset);
        logTrace(LogModuleTag::Storage) << wadoSelection;
        return readObjects(connection, appendTo(objects));
    });
}

bool DicomObjectsDAO::searchInstances(const AttributeMap& conditions, RecordList<DicomObject>& objects, bool fuzzy,
                                      uint limit, uint offset)
{
    static const QString statement = QStringLiteral("SELECT ") + StudyRows::selectList(QStringLiteral("d_stud"))
        + QStringLiteral(", ") + SeriesRows::selectList(QStringLiteral("d_ser")) + QStringLiteral(", ")
        + ObjectRows::selectList(QStringLiteral("d_obj"), QStringLiteral("dsd")) + QLatin1Char(' ') + baseJoins()
        + QStringLiteral(" %1 ") + objectOrder + QLatin1Char(' ') + paging;
    return DAOUtils::withOwnConnection(findingNoConnection, [&](SqlConnection& connection) {
        QStringList binds;
        const QString where = objectWhereClause(conditions, binds, fuzzy);
        QSqlQuery& query = connection.query();
        preparePage(query, statement.arg(where), binds, limit, offset);
        logTrace(LogModuleTag::Storage) << wadoSelection;
        QElapsedTimer timer;
        timer.start();
        if (!query.exec()) {
            logDebug(LogModuleTag::Storage) << query.lastQuery();
            DAOUtils::logError(selectingImagesFailed, &connection);
            return false;
        }
        logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Searching images time: " << timer.elapsed() << " msec";
        std::optional<JoinedObjectRows> reader;
        if (!DAOUtils::readRows(connection, selectingImagesFailed, [&](const SqlColumns& row) {
                if (!reader)
                    reader.emplace(row, NumberForm::AsInteger);
                objects.push_back(reader->read());
            }))
            return false;
        logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: DicomObjects were found. Count = " << objects.size();
        return true;
    });
}

bool DicomObjectsDAO::selectByUid(const AttributeMap& keys, RecordList<DicomObject>& objects)
{
    const QString seriesUid = keys.value(AttributeKey::SeriesInstanceUid).toString();
    const QString studyUid = keys.value(AttributeKey::StudyInstanceUid).toString();
    if (!namesUids(seriesUid) && !namesUids(studyUid)) {
        logError(LogModuleTag::Storage)
            << "DicomObjectsDAO: SeriesUID or StudyUID not found. Statement was not created";
        return false;
    }
    AttributeMap attributes = keys;
    for (const int uidKey :
         {AttributeKey::StudyInstanceUid, AttributeKey::SeriesInstanceUid, AttributeKey::SopInstanceUid})
        attributes.remove(uidKey);
    QStringList binds;
    const QString attributeConditions = objectWhereClause(attributes, binds, false);
    const QString where = attributeConditions
        + (attributeConditions.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "))
        + namedUidConditions(keys, binds);
    return DAOUtils::withOwnConnection(findingNoConnection, [&](SqlConnection& connection) {
        QSqlQuery& query = connection.query();
        query.prepare(baseSelectQuery().arg(where, objectOrder, QString()));
        DAOUtils::bindTexts(query, binds);
        logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Selecting DicomObjects for SeriesUID " << seriesUid
                                        << ", StudyUID " << studyUid;
        return readObjects(connection, appendTo(objects));
    });
}

namespace {

// The objects whose column is one of the values.
bool selectWhereIn(const QString& condition, const QStringList& values, const DicomObjectsDAO::ObjectTaker& take)
{
    return DAOUtils::withOwnConnection(findingNoConnection, [&](SqlConnection& connection) {
        QSqlQuery& query = connection.query();
        query.prepare(DicomObjectsDAO::baseSelectQuery().arg(condition, QString(), QString()));
        DAOUtils::bindTexts(query, values);
        return DicomObjectsDAO::readObjects(connection, take);
    });
}

bool selectByUidList(int level, const QStringList& uids, const DicomObjectsDAO::ObjectTaker& take)
{
    return selectWhereIn(uidListCondition(level, uids.size()), uids, take);
}

}  // namespace

bool DicomObjectsDAO::selectByUids(int level, const QStringList& uids, RecordList<DicomObject>& objects)
{
    if (!isSelectionLevel(level)) {
        logRefusedLevel("selectByUids", level);
        return false;
    }
    return selectByUidList(level, uids, appendTo(objects));
}

bool DicomObjectsDAO::selectByPatientIds(const QStringList& patientIds, RecordList<DicomObject>& objects)
{
    const QString condition
        = QStringLiteral(" WHERE ") + inListCondition(QStringLiteral("d_stud.PID"), patientIds.size());
    return selectWhereIn(condition, patientIds, appendTo(objects));
}

bool DicomObjectsDAO::selectBySopInstanceUids(const QStringList& sopInstanceUids,
                                              QHash<QString, QSharedPointer<DicomObject>>& objects)
{
    return selectByUidList(UidListLevel::Object, sopInstanceUids, [&objects](std::unique_ptr<DicomObject> object) {
        const QString uid = object->sopInstanceUid;
        objects.insert(uid, QSharedPointer<DicomObject>(object.release()));
    });
}

bool DicomObjectsDAO::selectById(int level, int id, RecordList<DicomObject>& objects)
{
    static const char* const conditions[]
        = {" WHERE d_stud.ID = :id", " WHERE d_ser.ID = :id", " WHERE d_obj.ID = :id"};
    if (!isSelectionLevel(level)) {
        logRefusedLevel("selectById", level);
        return false;
    }
    return DAOUtils::withOwnConnection(findingNoConnection, [&](SqlConnection& connection) {
        QSqlQuery& query = connection.query();
        query.prepare(baseSelectQuery().arg(QLatin1String(conditions[level - 1]), QString(), QString()));
        query.bindValue(QStringLiteral(":id"), id);
        return readObjects(connection, appendTo(objects));
    });
}

bool DicomObjectsDAO::selectWithFullPath(const QString& sopInstanceUid, QSharedPointer<DicomObject>& object,
                                         const QString& seriesUid, const QString& studyUid)
{
    const bool narrowed = !seriesUid.isEmpty() && !studyUid.isEmpty();
    const QString extra = narrowed
        ? QStringLiteral(" AND d_ser.SERIES_UID = :series_uid AND d_stud.STUDY_UID = :study_uid")
        : QString();
    return DAOUtils::withOwnConnection(
        "DicomObjectsDAO: Error during selecting dicom object with full path. Cannot open connection",
        [&](SqlConnection& connection) {
            QSqlQuery& query = connection.query();
            query.prepare(baseSelectList() + baseJoins()
                          + QStringLiteral(" WHERE d_obj.SOP_INSTANCE_UID = :sop_instance_uid %1").arg(extra));
            query.bindValue(QStringLiteral(":sop_instance_uid"), sopInstanceUid);
            if (narrowed) {
                query.bindValue(QStringLiteral(":series_uid"), seriesUid);
                query.bindValue(QStringLiteral(":study_uid"), studyUid);
            }
            logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Selecting DicomObject for objectUID " << sopInstanceUid
                                            << ", seriesUID " << seriesUid << ", studyUID " << studyUid;
            QElapsedTimer timer;
            timer.start();
            if (!query.exec()) {
                DAOUtils::logError("DicomObjectsDAO: Error during selecting DicomObject. Cannot execute query",
                                   &connection);
                return false;
            }
            logTrace(LogModuleTag::Storage)
                << "DicomObjectsDAO: Selecting dicom object with full path time: " << timer.elapsed() << " msec";
            if (query.next())
                object.reset(JoinedObjectRows(SqlColumns(query), NumberForm::AsInteger).read().release());
            return true;
        });
}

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

DbResult<QStringList> DicomObjectsDAO::selectPathsForId(SqlConnection& connection, const QString& condition, int id)
{
    return selectPathsWhereValue(connection, condition, QStringLiteral(":id"), id);
}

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

DbResult<QStringList> DicomObjectsDAO::selectPathsBySeriesId(SqlConnection& connection, int seriesId)
{
    return selectPathsWhereValue(connection, QStringLiteral("d_ser.ID = :series_id"), QStringLiteral(":series_id"),
                                 seriesId);
}

DbResult<QStringList> DicomObjectsDAO::selectPathsBySeriesUid(SqlConnection& connection, const QString& seriesUid)
{
    return selectPathsWhereValue(connection, QStringLiteral("d_ser.SERIES_UID = :series_uid"),
                                 QStringLiteral(":series_uid"), seriesUid);
}
