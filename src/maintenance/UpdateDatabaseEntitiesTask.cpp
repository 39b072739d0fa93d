/*
 * Refreshes the index rows of one series from its stored files. The study and series rows are
 * rewritten first, from the header of the first object's file; then each object goes through the
 * pipeline, the summaries are recounted and the index version is stamped last. A first file that
 * cannot be read or does not match ends the run before that rewriting starts. Later failures let
 * the remaining objects go on but withhold the version stamp.
 */
#include "maintenance/UpdateDatabaseEntitiesTask.h"

#include "db/IndexSummaries.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "dicom/datasets/IncomingObjectAttributes.h"
#include "dicom/records/RecordsFromAttributeMap.h"
#include "maintenance/UpdateDatabaseEntitiesTaskOperationHandler.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

// Where the files of the series lie depends on these values (DicomObject::filePath): rows rewritten
// with others would lose their files, so such a file is refused.
bool keepsFileLocations(const Series& stored, const Series& read)
{
    // One difference is enough to refuse: a row stored with modality CT and a file that says MR
    // give false even when the series UID and the study folder agree.
    return read.seriesInstanceUid == stored.seriesInstanceUid && read.modality == stored.modality
        && read.study->studyFolder() == stored.study->studyFolder();
}

}  // namespace

UpdateDatabaseEntitiesTask::UpdateDatabaseEntitiesTask(int seriesId, qint64 sequenceNumber,
                                                       const UpdateDatabaseEntitiesTaskOperationHandler& pipeline)
    : MaintenanceTask(seriesId, sequenceNumber), m_pipeline(pipeline)
{
}

void UpdateDatabaseEntitiesTask::execute()
{
    log(LogLevel::Debug) << "UpdateDatabaseEntitiesTask: Updating Series with ID " << seriesId();
    QElapsedTimer timer;
    timer.start();
    DbResult<RecordList<DicomObject>> objects = selectSeriesObjects();
    if (!objects) {
        log(LogLevel::Warn) << "UpdateDatabaseEntitiesTask: Failed to load objects for series " << seriesId() << ": "
                            << objects.error().text();
        return;
    }
    // A series without objects has no file to read, so it ends here without a version stamp. Past
    // this point front() is valid.
    if (objects->empty())
        return;
    const HeaderRefresh header = refreshStudyAndSeries(*objects->front());
    // Only Unread stops the run. After NotWritten the objects are still refreshed, but allOk
    // starts as false, so the version cannot be stamped.
    if (header == HeaderRefresh::Unread)
        return;
    bool allOk = header == HeaderRefresh::Written;
    for (std::unique_ptr<DicomObject>& object : *objects) {
        // release() hands the record over to the shared pointer and leaves a null entry in the
        // list, so the list's records must not be used after this loop.
        const ObjectRun run = runPipeline(m_pipeline, QSharedPointer<DicomObject>(object.release()));
        // The pipeline has already run when the flags are combined, so one failed object does not
        // keep the following ones from being refreshed.
        allOk = allOk && run.outcome == objectSucceeded;
    }
    // The counts kept beside the rows are corrected from the rows, whatever the objects gave.
    const bool recounted = [this] {
        // This connection ends with the lambda, before the version write below is given its own.
        SqlConnection connection;
        const DbStatus counted = IndexSummaries::recount(connection, seriesId());
        if (!counted)
            log(LogLevel::Warn) << "UpdateDatabaseEntitiesTask: cannot count the summaries of series " << seriesId()
                                << " again: " << counted.error().text();
        return bool(counted);
    }();
    // The conditions are tested left to right, so the version is written only when the header, all
    // objects and the recount succeeded. Otherwise the series keeps its old version.
    if (allOk && recounted && writeSeries([this](SqlConnection& connection) {
            return SeriesDAO::updateVersion(connection, seriesId(), seriesIndexVersion);
        }))
        log(LogLevel::Debug) << "UpdateDatabaseEntitiesTask: The Series with ID " << seriesId()
                             << " updated successfully";
    else
        log(LogLevel::Debug) << "UpdateDatabaseEntitiesTask: The Series with ID " << seriesId() << " update is failed";
    log(LogLevel::Trace) << "UpdateDatabaseEntitiesTask: updating series time: " << timer.elapsed() << " msec";
}

UpdateDatabaseEntitiesTask::HeaderRefresh
UpdateDatabaseEntitiesTask::refreshStudyAndSeries(const DicomObject& first) const
{
    const QString path = first.filePath();
    auto file = QSharedPointer<QFile>::create(path);
    // The path is tested first, so an object without a path is never opened; it ends in the same
    // warning and result as a file that fails to open.
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        log(LogLevel::Warn) << "UpdateDatabaseEntitiesTask: Cannot open the file " << path << ": "
                            << file->errorString() << ". Failed to update database entities";
        return HeaderRefresh::Unread;
    }
    const IncomingObjectAttributes attributes = IncomingObjectAttributes::readHeader(file);
    // Bytes that are no DICOM may parse as one element beyond the stop tag: nothing read, no error.
    const bool read = attributes.status == IncomingObjectAttributes::Status::Read
        && attributes.study.contains(AttributeKey::StudyInstanceUid);
    if (!read) {
        const QString reason
            = attributes.errorText.isEmpty() ? QStringLiteral("no study attributes found") : attributes.errorText;
        log(LogLevel::Warn) << "UpdateDatabaseEntitiesTask: Cannot load the file " << path << ": " << reason
                            << ". Failed to update database entities";
        return HeaderRefresh::Unread;
    }
    const Series& stored = *first.series;
    std::unique_ptr<Series> series = seriesFromKeyMap(attributes.series, studyFromKeyMap(attributes.study));
    // Checked before the ids are copied and before any write, because after that the rows would
    // already describe a different location.
    if (!keepsFileLocations(stored, *series)) {
        log(LogLevel::Warn) << "UpdateDatabaseEntitiesTask: The file " << path
                            << " names another series, modality, study, patient or study date than the index."
                            << " Failed to update database entities";
        return HeaderRefresh::Unread;
    }
    // The file knows nothing of database row ids. They are taken over from the stored records so
    // that the updates address the existing study, patient and series rows.
    series->id = stored.id;
    series->study->id = stored.study->id;
    series->study->patientRowId = stored.study->patientRowId;
    // Both rows or neither.
    const bool written = writeSeries([&series](SqlConnection& connection) {
        // A failed study update is returned as it is and the series update is not tried, so
        // writeSeries sees the first error.
        const DbStatus study = StudyDAO::update(connection, *series->study);
        return study ? SeriesDAO::update(connection, *series) : study;
    });
    return written ? HeaderRefresh::Written : HeaderRefresh::NotWritten;
}
