/*
 * Deletes one study in a transaction that may run more than once. Each run locks the rows, reads
 * the file paths and then deletes the study row, so the paths returned come from the run that
 * succeeded. Deleting the files is left to the caller.
 */
#include "db/StudyRemoval.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/TransactionRetry.h"

#include <QVariant>

DbResult<int> StudyRemoval::lockStudy(SqlConnection& connection, const QString& studyUid)
{
    const SqlStatement::Binder bindUid = SqlStatement::named({{QStringLiteral(":uid"), studyUid}});
    // Run for its locks only: the ids are not read, and a study without series passes.
    const DbStatus series
        = SqlStatement::execute(connection,
                                QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE STUDY_ID IN "
                                               "(SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :uid) FOR UPDATE"),
                                bindUid, QStringLiteral("locking the series of the study"));
    if (!series)
        return series.passOn<int>();
    const auto study = SqlStatement::run(
        connection, QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :uid FOR UPDATE"), bindUid,
        QStringLiteral("locking the study"));
    if (!study)
        return study.passOn<int>();
    QSqlQuery& row = **study;
    // Not found ends the removal here, since removeInTransaction passes it on before anything is
    // deleted.
    if (!row.next())
        return DbResult<int>::notFound();
    return row.value(0).toInt();
}

DbResult<QStringList> StudyRemoval::removeInTransaction(SqlConnection& connection, const QString& studyUid)
{
    const DbResult<int> studyId = lockStudy(connection, studyUid);
    if (!studyId)
        return studyId.passOn<QStringList>();
    // From here on the row id is used, which the lock on the study row keeps valid until the
    // transaction ends.
    const SqlStatement::Binder bindId = SqlStatement::named({{QStringLiteral(":id"), *studyId}});
    // Series added before the study was locked are locked now; none can be added any more.
    const DbStatus series = SqlStatement::execute(
        connection, QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE STUDY_ID = :id FOR UPDATE"), bindId,
        QStringLiteral("locking the series of the study"));
    if (!series)
        return series.passOn<QStringList>();
    // Has to come before the delete: the object rows that lead to the paths go with the study, and
    // nothing could be read afterwards.
    DbResult<QStringList> paths
        = DicomObjectsDAO::selectPathsForId(connection, QStringLiteral("d_ser.STUDY_ID = :id"), *studyId);
    if (!paths)
        return paths;
    const DbStatus removed
        = SqlStatement::execute(connection, QStringLiteral("DELETE FROM DICOM_STUDIES WHERE ID = :id"), bindId,
                                QStringLiteral("removing the study"));
    if (!removed)
        return removed.passOn<QStringList>();
    return paths;
}

DbResult<QStringList> StudyRemoval::remove(SqlConnection& connection, const QString& studyUid)
{
    // The function keeps nothing between runs, so a repeated run takes its locks and reads its
    // paths afresh.
    DbResult<QStringList> paths
        = TransactionRetry::run(connection, [&studyUid](SqlConnection& c) { return removeInTransaction(c, studyUid); });
    if (paths)
        logTrace(LogModuleTag::Storage) << "StudyRemoval: removed study " << studyUid << " with " << paths->size()
                                        << " files";
    return paths;
}
