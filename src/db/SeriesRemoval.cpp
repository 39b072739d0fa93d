#include "db/SeriesRemoval.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"

namespace {

using Outcome = SeriesRemoval::Outcome;

const char* const noConnection = "SeriesRemoval: Cannot begin transaction";

struct LockedSeries {
    int id = -1;
    int studyId = -1;
};

bool lockSeries(SqlConnection& connection, const QString& seriesUid, LockedSeries& locked)
{
    if (!DAOUtils::executeTimed(connection,
                                QStringLiteral("SELECT ID, STUDY_ID FROM DICOM_SERIES WHERE SERIES_UID = :series_uid "
                                               "FOR UPDATE"),
                                {nullptr, "SeriesRemoval: Cannot lock the series"},
                                [&seriesUid](QSqlQuery& query) {
                                    query.bindValue(QStringLiteral(":series_uid"), seriesUid);
                                }))
        return false;
    QSqlQuery& query = connection.query();
    if (query.next()) {
        locked.id = query.value(0).toInt();
        locked.studyId = query.value(1).toInt();
    }
    return true;
}

bool runOnId(SqlConnection& connection, const QString& sql, int id, const char* failed)
{
    return DAOUtils::executeTimed(connection, sql, {nullptr, failed},
                                  [id](QSqlQuery& query) { query.bindValue(QStringLiteral(":id"), id); });
}

bool selectPaths(SqlConnection& connection, int seriesId, QStringList& paths)
{
    QSqlQuery& query = connection.query();
    connection.prepare(query, DicomObjectsDAO::pathSelectQuery().arg(QStringLiteral("d_ser.ID = :id")));
    query.bindValue(QStringLiteral(":id"), seriesId);
    return DicomObjectsDAO::selectPaths(connection, paths);
}

// The study goes only when no series refers to it any more; the lock taken before makes the
// count final for this transaction.
bool removeEmptyStudy(SqlConnection& connection, int studyId, bool& removed)
{
    if (!runOnId(connection,
                 QStringLiteral("DELETE FROM DICOM_STUDIES WHERE ID = :id AND NOT EXISTS "
                                "(SELECT 1 FROM DICOM_SERIES WHERE DICOM_SERIES.STUDY_ID = DICOM_STUDIES.ID)"),
                 studyId, "SeriesRemoval: Cannot remove the emptied study"))
        return false;
    removed = connection.query().numRowsAffected() > 0;
    return true;
}

}  // namespace

SeriesRemoval::Result SeriesRemoval::remove(const QString& seriesUid)
{
    Result result;
    SqlConnection connection;
    if (!connection.isOpen() || !connection.transaction()) {
        DAOUtils::logError(noConnection, &connection);
        return result;
    }
    LockedSeries series;
    if (!lockSeries(connection, seriesUid, series))
        return result;
    if (series.id == -1) {
        result.outcome = Outcome::NotFound;
        return result;
    }
    const bool removed
        = runOnId(connection, QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE ID = :id FOR UPDATE"), series.studyId,
                  "SeriesRemoval: Cannot lock the study")
        && selectPaths(connection, series.id, result.paths)
        && runOnId(connection, QStringLiteral("DELETE FROM DICOM_SERIES WHERE ID = :id"), series.id,
                   "SeriesRemoval: Cannot remove the series")
        && removeEmptyStudy(connection, series.studyId, result.studyRemoved) && connection.commit();
    if (!removed) {
        result.paths.clear();
        result.studyRemoved = false;
        return result;
    }
    logTrace(LogModuleTag::Storage) << "SeriesRemoval: removed series " << seriesUid
                                    << (result.studyRemoved ? " and its study" : "");
    result.outcome = Outcome::Removed;
    return result;
}
