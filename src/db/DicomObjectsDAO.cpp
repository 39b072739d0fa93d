#include "db/DicomObjectsDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"

#include <QSqlQuery>

namespace {

using Values = QHash<QString, QVariant>;

const char* const emptyUidWarning = "DicomObjectsDAO: SOPInstanceUID can't be empty";

// The values the insert and the update write alike.
Values objectValues(const DicomObject& object)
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

DicomObject* readObject(const QSqlQuery& query, const QString& sopInstanceUid)
{
    const auto number = [&query](const char* column) { return query.value(QLatin1String(column)).toInt(); };
    const auto text = [&query](const char* column) { return query.value(QLatin1String(column)).toString(); };
    auto* object = new DicomObject(new Series(number("SERIES_ID")));
    object->id = number("ID");
    object->sopInstanceUid = sopInstanceUid;
    object->sopClassUid = text("SOP_CLASS_UID");
    object->transferSyntaxUid = text("TRANSFER_SYNTAX_UID");
    object->contentDate = text("OBJECT_DATE");
    object->contentTime = text("OBJECT_TIME");
    object->instanceNumber = QString::number(number("OBJECT_NUMBER"));
    object->rows = number("DCM_ROWS");
    object->columns = number("DCM_COLUMNS");
    object->bitsAllocated = number("BITS_ALLOCATED");
    object->numberOfFrames = number("NUMBER_OF_FRAMES");
    object->storageDevice = std::make_unique<StorageDevice>(number("STORAGE_DEVICE_ID"), text("STORAGE_PATH"));
    return object;
}

}  // namespace

bool DicomObjectsDAO::insert(const DicomObject* object, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Inserting DicomObject";
    if (object->sopInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << emptyUidWarning;
        return false;
    }
    Values values = objectValues(*object);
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
    Values values = objectValues(*object);
    values.insert(QStringLiteral(":transfer_syntax_uid"), object->transferSyntaxUid);
    values.insert(QStringLiteral(":id"), object->id);
    QSqlQuery query;
    return DAOUtils::runSharedStatement(
        QStringLiteral("UPDATE DICOM_OBJECTS SET SOP_INSTANCE_UID = :sop_instance_uid, SOP_CLASS_UID = :sop_class_uid, "
                       "TRANSFER_SYNTAX_UID = :transfer_syntax_uid, OBJECT_DATE = :date, OBJECT_TIME = :time, "
                       "OBJECT_NUMBER = :number, DCM_ROWS = :rows, DCM_COLUMNS = :columns, BITS_ALLOCATED = "
                       ":bits_allocated, NUMBER_OF_FRAMES = :number_of_frames WHERE ID = :id"),
        QStringLiteral("updating DicomObject"), values, query, connection, "DicomObjectsDAO: Updating DicomObject time: ");
}

bool DicomObjectsDAO::removeByStorage(int storageDeviceId)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE STORAGE_DEVICE_ID = :id"),
        {"DicomObjectsDAO: Error during remove DicomObjects by Storage. Cannot open connection",
         "DicomObjectsDAO: Error during remove DicomObjects by Storage. Can not execute query",
         "DicomObjectsDAO: Remove DicomObjects by Storage time: "},
        [storageDeviceId](QSqlQuery& query) { query.bindValue(QStringLiteral(":id"), storageDeviceId); });
}

bool DicomObjectsDAO::removeBySopInstanceUid(const QString& sopInstanceUid)
{
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Removing Object for InstanceUID " << sopInstanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = :instance_uid"),
        {"DicomObjectsDAO: Error during removing Object. Cannot open connection",
         "DicomObjectsDAO: Error during removing Object. Can not execute query", "DicomObjectsDAO: Removing Object time ",
         ""},
        [&sopInstanceUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":instance_uid"), sopInstanceUid); });
}

bool DicomObjectsDAO::countBySeriesId(int seriesId, int& count)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT COUNT(*) AS OBJECTS_COUNT FROM DICOM_OBJECTS WHERE SERIES_ID = :id"),
        {"DicomObjectsDAO: Error during selecting count of DicomObjects. Cannot open connection",
         "DicomObjectsDAO: Error during selecting count of DicomObjects. Can not execute query"},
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
         "DicomObjectsDAO: Error during checking Object. Can not execute query", "DicomObjectsDAO: Checking object time: "},
        [&sopInstanceUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":uid"), sopInstanceUid); },
        DAOUtils::firstIntReader(id));
}

bool DicomObjectsDAO::selectBySopInstanceUid(const QString& sopInstanceUid, DicomObject*& object)
{
    logTrace(LogModuleTag::Storage) << "DicomObjectsDAO: Selecting DicomObject for sopInstanceUID " << sopInstanceUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT  d_obj.ID AS ID,  d_obj.SERIES_ID AS SERIES_ID,  d_obj.SOP_CLASS_UID AS SOP_CLASS_UID,  "
                       "d_obj.TRANSFER_SYNTAX_UID AS TRANSFER_SYNTAX_UID,  d_obj.OBJECT_DATE AS OBJECT_DATE,  "
                       "d_obj.OBJECT_TIME AS OBJECT_TIME,  d_obj.OBJECT_NUMBER AS OBJECT_NUMBER,  d_obj.DCM_ROWS AS "
                       "DCM_ROWS,  d_obj.DCM_COLUMNS AS DCM_COLUMNS,  d_obj.BITS_ALLOCATED AS BITS_ALLOCATED,  "
                       "d_obj.NUMBER_OF_FRAMES AS NUMBER_OF_FRAMES,  d_obj.STORAGE_DEVICE_ID AS STORAGE_DEVICE_ID,  "
                       "dsd.STORAGE_PATH AS STORAGE_PATH FROM DICOM_OBJECTS d_obj INNER JOIN DICOM_STORAGE_DEVICES dsd "
                       "ON d_obj.STORAGE_DEVICE_ID = dsd.ID WHERE d_obj.SOP_INSTANCE_UID = :sop_instance_uid"),
        {"DicomObjectsDAO: Error during selecting DicomObject. Cannot open connection",
         "DicomObjectsDAO: Error during selecting DicomObject. Can not execute query",
         "DicomObjectsDAO: Selecting DicomObject time: "},
        [&sopInstanceUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":sop_instance_uid"), sopInstanceUid); },
        [&object, &sopInstanceUid](SqlConnection& connection) {
            if (connection.query().next())
                object = readObject(connection.query(), sopInstanceUid);
            return true;
        });
}
