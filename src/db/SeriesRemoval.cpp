#include "db/SeriesRemoval.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"

#include <QVariant>

namespace {

using SeriesRemovalOutcome = SeriesRemoval::Outcome;

const char* const seriesRemovalNoConnection = "SeriesRemoval: Cannot begin transaction";

struct LockedSeries {
    int id = -1;
    int studyId = -1;
};

// Which series to lock: a condition on DICOM_SERIES over the place ":key", its value, and how the
// series is named in the log.
struct SeriesKey {
    QString condition;
    QVariant value;
    QString name;
};

bool lockSeries(SqlConnection& connection, const SeriesKey& key, LockedSeries& locked)
{
    if (!DAOUtils::executeTimed(
            connection, QStringLiteral("SELECT ID, STUDY_ID FROM DICOM_SERIES WHERE %1 FOR UPDATE").arg(key.condition),
            {nullptr, "SeriesRemoval: Cannot lock the series"},
            [&key](QSqlQuery& query) { query.bindValue(QStringLiteral(":key"), key.value); }))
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

SeriesRemoval::Result removeSeries(const SeriesKey& key)
{
    using Result = SeriesRemoval::Result;
    Result result;
    SqlConnection connection;
    if (!connection.isOpen() || !connection.transaction()) {
        DAOUtils::logError(seriesRemovalNoConnection, &connection);
        return result;
    }
    LockedSeries series;
    if (!lockSeries(connection, key, series))
        return result;
    if (series.id == -1) {
        result.outcome = SeriesRemovalOutcome::NotFound;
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
    logTrace(LogModuleTag::Storage) << "SeriesRemoval: removed series " << key.name
                                    << (result.studyRemoved ? " and its study" : "");
    result.outcome = SeriesRemovalOutcome::Removed;
    return result;
}

}  // namespace

SeriesRemoval::Result SeriesRemoval::remove(const QString& seriesUid)
{
    return removeSeries({QStringLiteral("SERIES_UID = :key"), seriesUid, seriesUid});
}

SeriesRemoval::Result SeriesRemoval::removeById(int seriesId)
{
    return removeSeries({QStringLiteral("ID = :key"), seriesId, QStringLiteral("with id %1").arg(seriesId)});
}
