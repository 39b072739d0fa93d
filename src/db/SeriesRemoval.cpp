/*
 * Both public calls turn their argument into a Key and meet in removeByKey, which has
 * TransactionRetry run removeInTransaction. Inside the transaction the order is fixed: lock the
 * series, lock its study, collect the file paths, delete the series, then delete the study if it
 * is empty. Each step that fails ends the run through passOn, so its result becomes that of the
 * whole removal. No file is touched here; the paths only travel back in Removed.
 */
#include "db/SeriesRemoval.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/TransactionRetry.h"

// The condition becomes part of the statement text and only the value is bound, so a condition has
// to be a fixed string, never caller input.
DbResult<SeriesRemoval::Locked> SeriesRemoval::lockSeries(SqlConnection& connection, const Key& key)
{
    const auto series = SqlStatement::run(
        connection, QStringLiteral("SELECT ID, STUDY_ID FROM DICOM_SERIES WHERE %1 FOR UPDATE").arg(key.condition),
        SqlStatement::named({{QStringLiteral(":key"), key.value}}), QStringLiteral("locking the series"));
    if (!series)
        return series.passOn<Locked>();
    QSqlQuery& row = **series;
    if (!row.next())
        return DbResult<Locked>::notFound();
    return Locked{row.value(0).toInt(), row.value(1).toInt()};
}

// The study goes only when no series refers to it any more; the lock taken before makes the
// count final for this transaction.
DbResult<bool> SeriesRemoval::removeEmptyStudy(SqlConnection& connection, int studyId)
{
    const auto removed = SqlStatement::run(
        connection,
        QStringLiteral("DELETE FROM DICOM_STUDIES WHERE ID = :id AND NOT EXISTS "
                       "(SELECT 1 FROM DICOM_SERIES WHERE DICOM_SERIES.STUDY_ID = DICOM_STUDIES.ID)"),
        SqlStatement::named({{QStringLiteral(":id"), studyId}}), QStringLiteral("removing the emptied study"));
    if (!removed)
        return removed.passOn<bool>();
    // No affected row means another series still refers to the study, which is a normal outcome
    // and gives false, not a failure.
    return (*removed)->numRowsAffected() > 0;
}

DbResult<SeriesRemoval::Removed> SeriesRemoval::removeInTransaction(SqlConnection& connection, const Key& key)
{
    const DbResult<Locked> series = lockSeries(connection, key);
    if (!series)
        return series.passOn<Removed>();
    // The study can only be locked second, because its id comes from the locked series row.
    const DbStatus studyLocked = SqlStatement::execute(
        connection, QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE ID = :id FOR UPDATE"),
        SqlStatement::named({{QStringLiteral(":id"), series->studyId}}), QStringLiteral("locking the study"));
    if (!studyLocked)
        return studyLocked.passOn<Removed>();
    // Read before the DELETE below: once the series row is gone, d_ser.ID = :id matches nothing
    // and the paths would be lost.
    DbResult<QStringList> paths
        = DicomObjectsDAO::selectPathsForId(connection, QStringLiteral("d_ser.ID = :id"), series->id);
    if (!paths)
        return paths.passOn<Removed>();
    const DbStatus removed = SqlStatement::execute(
        connection, QStringLiteral("DELETE FROM DICOM_SERIES WHERE ID = :id"),
        SqlStatement::named({{QStringLiteral(":id"), series->id}}), QStringLiteral("removing the series"));
    if (!removed)
        return removed.passOn<Removed>();
    // Has to follow the DELETE, or NOT EXISTS would still find this series and keep its study.
    const DbResult<bool> studyRemoved = removeEmptyStudy(connection, series->studyId);
    if (!studyRemoved)
        return studyRemoved.passOn<Removed>();
    return Removed{std::move(paths).value(), *studyRemoved};
}

DbResult<SeriesRemoval::Removed> SeriesRemoval::removeByKey(SqlConnection& connection, const Key& key)
{
    // The lambda may run more than once, so each run locks and collects the paths afresh and
    // leaves nothing behind outside its result.
    DbResult<Removed> removed
        = TransactionRetry::run(connection, [&key](SqlConnection& c) { return removeInTransaction(c, key); });
    if (removed)
        logTrace(LogModuleTag::Storage) << "SeriesRemoval: removed series " << key.value.toString()
                                        << (removed->studyRemoved ? " and its study" : "");
    return removed;
}

DbResult<SeriesRemoval::Removed> SeriesRemoval::remove(SqlConnection& connection, const QString& seriesUid)
{
    return removeByKey(connection, {QStringLiteral("SERIES_UID = :key"), seriesUid});
}

DbResult<SeriesRemoval::Removed> SeriesRemoval::removeById(SqlConnection& connection, int seriesId)
{
    return removeByKey(connection, {QStringLiteral("ID = :key"), seriesId});
}
