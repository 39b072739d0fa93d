#include "db/StudyRemoval.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"

#include <QVariant>

bool StudyRemoval::lockStudy(SqlConnection& connection, const QString& studyUid, int& studyId)
{
    const auto bindUid = [&studyUid](QSqlQuery& query) { query.bindValue(QStringLiteral(":uid"), studyUid); };
    if (!DAOUtils::executeTimed(connection,
                                QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE STUDY_ID IN "
                                               "(SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :uid) FOR UPDATE"),
                                {nullptr, "StudyRemoval: Cannot lock the series of the study"}, bindUid)
        || !DAOUtils::executeTimed(connection,
                                   QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :uid FOR UPDATE"),
                                   {nullptr, "StudyRemoval: Cannot lock the study"}, bindUid))
        return false;
    QSqlQuery& query = connection.query();
    studyId = query.next() ? query.value(0).toInt() : -1;
    return true;
}

bool StudyRemoval::removeLocked(SqlConnection& connection, int studyId, QStringList& paths)
{
    // Series added before the study was locked are locked now; none can be added any more.
    return DAOUtils::executeOnId(connection,
                                 QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE STUDY_ID = :id FOR UPDATE"), studyId,
                                 "StudyRemoval: Cannot lock the series of the study")
        && DicomObjectsDAO::selectPathsForId(connection, QStringLiteral("d_ser.STUDY_ID = :id"), studyId, paths)
        && DAOUtils::executeOnId(connection, QStringLiteral("DELETE FROM DICOM_STUDIES WHERE ID = :id"), studyId,
                                 "StudyRemoval: Cannot remove the study")
        && connection.commit();
}

StudyRemoval::Result StudyRemoval::remove(const QString& studyUid)
{
    Result result;
    SqlConnection connection;
    if (!connection.isOpen() || !connection.transaction()) {
        DAOUtils::logError("StudyRemoval: Cannot begin transaction", &connection);
        return result;
    }
    int studyId = -1;
    if (!lockStudy(connection, studyUid, studyId))
        return result;
    if (studyId == -1) {
        result.outcome = Outcome::NotFound;
        return result;
    }
    if (!removeLocked(connection, studyId, result.paths)) {
        result.paths.clear();
        return result;
    }
    logTrace(LogModuleTag::Storage) << "StudyRemoval: removed study " << studyUid << " with " << result.paths.size()
                                    << " files";
    result.outcome = Outcome::Removed;
    return result;
}
