#include "db/SeriesDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"
#include "settings/DatabaseSettings.h"

#include <QSqlQuery>

namespace {

using Values = QHash<QString, QVariant>;

// The named values of the series insert and update.
Values seriesValues(const Series& series)
{
    return {
        {QStringLiteral(":study_id"), series.study ? series.study->id : -1},
        {QStringLiteral(":uid"), series.seriesInstanceUid},
        {QStringLiteral(":description"), series.seriesDescription},
        {QStringLiteral(":date"), series.seriesDate},
        {QStringLiteral(":time"), series.seriesTime},
        {QStringLiteral(":number"), series.seriesNumber.toInt()},  // 0 when not a number
        {QStringLiteral(":modality"), series.modality},
        {QStringLiteral(":pps_start_date"), series.ppsStartDate},
        {QStringLiteral(":pps_start_time"), series.ppsStartTime},
        {QStringLiteral(":sps_id"), series.scheduledProcedureStepId},
        {QStringLiteral(":rp_id"), series.requestedProcedureId},
        {QStringLiteral(":bodypart"), series.bodyPartExamined},
    };
}

// The series row, then its status row.
bool insertRows(Series& series, const QSharedPointer<SqlConnection>& connection)
{
    QSqlQuery query;
    const QString insertSeries = QStringLiteral(
        "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_DESCRIPTION, SERIES_DATE, SERIES_TIME, "
        "SERIES_NUMBER, SERIES_MODALITY, PERFORMED_PROCEDURE_STEP_START_DATE, PERFORMED_PROCEDURE_STEP_START_TIME, "
        "SCHEDULED_PROCEDURE_STEP_ID, REQUESTED_PROCEDURE_ID, BODY_PART)VALUES (:study_id, :uid, :description, "
        ":date, :time, :number, :modality,:pps_start_date, :pps_start_time, :sps_id, :rp_id, :bodypart)");
    if (!executeNamedQuery(insertSeries, QStringLiteral("Inserting series"), seriesValues(series), query, connection))
        return false;
    const int id = query.lastInsertId().toInt();
    if (id == 0) {
        logError(LogModuleTag::Storage)
            << "SeriesDAO: Error during inserting Series to table DICOM_SERIES. Can not execute query";
        return false;
    }
    series.id = id;
    logTrace(LogModuleTag::Storage) << "SeriesDAO::_insert: new SeriesID: " << id;
    return executeNamedQuery(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) VALUES (:id, :version)"),
                             QStringLiteral("inserting Series to table SERIES_STATUSES"),
                             {{QStringLiteral(":id"), id}, {QStringLiteral(":version"), seriesIndexVersion}}, query,
                             connection);
}

}  // namespace

bool SeriesDAO::insert(Series& series, QSharedPointer<SqlConnection> connection)
{
    if (series.seriesInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "SeriesDAO: Series UID can't be empty";
        return false;
    }
    // One connection for the insert and the lookup, also when the caller gives none.
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    // A series that is already stored keeps its modality.
    const auto find = [&] {
        series.modality.clear();
        return selectSeriesId(series.seriesInstanceUid, series.modality, connection);
    };
    return DAOUtils::insertOrFind(*connection, [&] { return _insert(series, connection); }, find, series.id,
                                  {"SeriesDAO: Possible Series already exists. Trying to select seriesID",
                                   "SeriesDAO: Series is not exists and can not be inserted",
                                   "SeriesDAO: Series found. ID = "});
}

bool SeriesDAO::_insert(Series& series, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Inserting series";
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    const bool ownsTransaction = !connection->inTransaction();
    if (ownsTransaction && !connection->transaction())
        return false;
    if (!insertRows(series, connection)) {
        // A transaction of this call's own ends here, so the connection stays usable.
        if (ownsTransaction)
            connection->rollback();
        return false;
    }
    if (ownsTransaction && !connection->commit()) {
        logError(LogModuleTag::Storage) << "Cannot commit insetring series.";
        return false;
    }
    return true;
}

int SeriesDAO::selectSeriesId(const QString& seriesUid, QString& modality, QSharedPointer<SqlConnection> connection)
{
    // A locking read on MySQL sees the row committed by another transaction after this one began.
    const QString lock = DatabaseSettings::instance()->isMySql() ? QStringLiteral(" LOCK IN SHARE MODE") : QString();
    QSqlQuery query;
    if (!DAOUtils::runSharedStatement(
            QStringLiteral("SELECT ID, SERIES_MODALITY FROM DICOM_SERIES WHERE SERIES_UID = :series_uid") + lock,
            QStringLiteral("selecting SeriesID"), {{QStringLiteral(":series_uid"), seriesUid}}, query, connection,
            "SeriesDAO: Searching SeriesID time: "))
        return -1;
    if (!query.next())
        return -1;
    modality = query.value(QStringLiteral("SERIES_MODALITY")).toString();
    return query.value(QStringLiteral("ID")).toInt();
}

bool SeriesDAO::findIdByUid(const QString& seriesUid, int& id)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: find Series ID with UID " << seriesUid;
    id = -1;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = :uid"),
        {"SeriesDAO: Error during checking Series. Cannot open connection",
         "SeriesDAO: Error during checking Series. Can not execute query", "SeriesDAO: Checking series time: "},
        [&seriesUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":uid"), seriesUid); },
        DAOUtils::firstIntReader(id));
}

bool SeriesDAO::update(const Series& series)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Updating series";
    if (series.seriesInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "SeriesDAO: Series UID can't be empty";
        return false;
    }
    Values values = seriesValues(series);
    values.remove(QStringLiteral(":study_id"));
    values.insert(QStringLiteral(":id"), series.id);
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE DICOM_SERIES SET   SERIES_UID = :uid,   SERIES_DESCRIPTION = :description,   "
                       "SERIES_DATE = :date,   SERIES_TIME = :time,   SERIES_NUMBER = :number,   SERIES_MODALITY = "
                       ":modality,   PERFORMED_PROCEDURE_STEP_START_DATE = :pps_start_date,   "
                       "PERFORMED_PROCEDURE_STEP_START_TIME = :pps_start_time,   SCHEDULED_PROCEDURE_STEP_ID = "
                       ":sps_id,   REQUESTED_PROCEDURE_ID = :rp_id,   BODY_PART = :bodypart WHERE ID = :id"),
        {"SeriesDAO: Error during updating Series. Cannot open connection",
         "SeriesDAO: Error during updating Series. Can not execute query"},
        DAOUtils::namedBinder(values));
}

bool SeriesDAO::removeByUid(const QString& seriesUid)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Removing Series for SeriesUID " << seriesUid;
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_SERIES WHERE SERIES_UID = :series_uid"),
        {"SeriesDAO: Error during removing Series. Cannot open connection",
         "SeriesDAO: Error during removing Series. Can not execute query", "SeriesDAO: Removing Series time: "},
        [&seriesUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_uid"), seriesUid); });
}

bool SeriesDAO::removeById(int seriesId)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Removing Series for SeriesID " << seriesId;
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM DICOM_SERIES WHERE ID = :series_id"),
        {"SeriesDAO: Error during removing Series. Cannot open connection",
         "SeriesDAO: Error during removing Series. Can not execute query", "SeriesDAO: Removing Series time ", ""},
        [seriesId](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_id"), seriesId); });
}

bool SeriesDAO::countByStudyId(int studyId, int& count)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Selecting count of Series for StudyID " << studyId;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT COUNT(*) AS SERIES_COUNT FROM DICOM_SERIES WHERE STUDY_ID = :study_id"),
        {"SeriesDAO: Error during selecting count of Series. Cannot open connection",
         "SeriesDAO: Error during selecting count of Series. Can not execute statement",
         "SeriesDAO: Selecting count of Series query time: "},
        [studyId](QSqlQuery& query) { query.bindValue(QStringLiteral(":study_id"), studyId); },
        DAOUtils::firstIntReader(count, -1));
}

bool SeriesDAO::selectParentStudyId(int seriesId, int& studyId)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE ID = :series_id"),
        {"SeriesDAO: Error during selecting Series parent. Cannot open connection",
         "SeriesDAO: Error during selecting Series parent. Can not execute statement"},
        [seriesId](QSqlQuery& query) { query.bindValue(QStringLiteral(":series_id"), seriesId); },
        DAOUtils::firstIntReader(studyId, -1));
}

bool SeriesDAO::resetFlags(int seriesId, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "SeriesDAO: Reset uploaded and compressed flags for series";
    QSqlQuery query;
    return DAOUtils::runSharedStatement(
        QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 0, COMPRESSED = 0 WHERE SERIES_ID = :series_id AND "
                       "(UPLOADED <> 0 OR COMPRESSED <> 0)"),
        QStringLiteral("reset series flags"), {{QStringLiteral(":series_id"), seriesId}}, query, connection,
        "SeriesDAO: Reset series flags time: ");
}
