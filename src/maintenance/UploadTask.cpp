/*
 * Uploads one series object by object and settles its upload status. sendObjects walks the rows
 * and gathers a Sent record; execute then compares the number sent with the current count, asks
 * for storage commitment and writes the status. Each stage runs only if the one before left the
 * status at Uploaded. Some endings deliberately write no status, which leaves the series to a
 * later run.
 */
#include "maintenance/UploadTask.h"

#include "db/DicomObjectsIterator.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "exchange/RegionalArchiveUpload.h"
#include "maintenance/UploadTaskOperationHandler.h"
#include "settings/RegionalArchiveSettings.h"

#include <QElapsedTimer>

UploadTask::UploadTask(int seriesId, qint64 sequenceNumber, const UploadTaskOperationHandler& pipeline,
                       StorageCommitmentTransactions& commitments)
    : MaintenanceTask(seriesId, sequenceNumber), m_pipeline(pipeline), m_commitments(commitments)
{
}

void UploadTask::execute()
{
    log(LogLevel::Debug) << "UploadTask: Uploading Series with ID " << seriesId() << " to the regional DICOM Server";
    QElapsedTimer timer;
    timer.start();
    const Sent sent = sendObjects();
    // Both a failed search and a series without rows arrive here as not found, and both are
    // recorded as Failed.
    if (!sent.found) {
        log(LogLevel::Warn) << "UploadTask: The Series with ID " << seriesId() << " has no objects to upload";
        writeUploadStatus(SeriesUploadStatus::Failed);
        return;
    }
    int status = sent.status;
    // sendObjects already replaces Unknown when a pipeline fails. This covers an Unknown that came
    // with any other outcome, so that it is never stored as a result.
    if (status == SeriesUploadStatus::Unknown) {
        log(LogLevel::Warn) << "UploadTask: The Series with ID " << seriesId()
                            << " upload pipeline failed without status";
        status = SeriesUploadStatus::Failed;
    }
    // Tested before the commitment request, so that no commitment is asked for part of a series.
    // With 120 objects sent and 121 now counted, the run ends here and the next one starts over.
    if (status == SeriesUploadStatus::Uploaded && !seriesUnchanged(sent.objects)) {
        log(LogLevel::Debug) << "UploadTask: The Series with ID " << seriesId()
                             << " changed during the upload; left for the next run";
        return;
    }
    // The commitment can still turn Uploaded into CommitmentFailed, which the stop test below must
    // see.
    if (status == SeriesUploadStatus::Uploaded)
        status = commit(sent);
    // A failure during a server stop says nothing about the series, so it is not recorded. A
    // series that reached Uploaded is recorded even while the server is stopping.
    if (status != SeriesUploadStatus::Uploaded && RegionalArchiveUpload::stopping()) {
        log(LogLevel::Debug) << "UploadTask: The upload of Series with ID " << seriesId()
                             << " was cut short by the server's stop; left for the next run";
        return;
    }
    log(LogLevel::Trace) << "UploadTask: Updating upload status for Series with ID " << seriesId()
                         << ". Status: " << status;
    writeUploadStatus(status);
    if (status == SeriesUploadStatus::Uploaded)
        log(LogLevel::Debug) << "UploadTask: The Series with ID " << seriesId()
                             << " uploaded to the regional PACS successfully. Uploading Series time: "
                             << timer.elapsed() << " msec";
    else
        log(LogLevel::Trace) << "UploadTask: The Series with ID " << seriesId()
                             << " uploading to the regional PACS FAILED. Status: " << status;
    log(LogLevel::Trace) << "UploadTask: The Series with ID " << seriesId() << "finished";
}

UploadTask::Sent UploadTask::sendObjects() const
{
    Sent sent;
    DicomObjectsIterator objects(seriesId());
    const DbStatus searched = objects.search();
    if (!searched)
        log(LogLevel::Warn) << "UploadTask: cannot select the objects of series " << seriesId() << ": "
                            << searched.error().text();
    // The untouched Sent, with found still false, stands for both a failed search and an empty
    // result.
    if (!searched || !objects.first())
        return sent;
    sent.found = true;
    while (objects.hasRow()) {
        const QSharedPointer<DicomObject> object(objects.next().release());
        // The walk ends with the status of the object before it. If rows were left unread, the
        // count comparison in execute finds the shortfall.
        if (!object)
            break;
        sent.references.insert(object->sopInstanceUid, object->sopClassUid);
        // Counted apart from the map: two rows with the same SOP Instance UID make one reference
        // but two objects, and the comparison in execute is against the series' object count.
        ++sent.objects;
        const ObjectRun run = runPipeline(m_pipeline, object);
        // Only the latest status is kept. As the loop goes on only after Uploaded, a final
        // Uploaded holds for every object visited.
        sent.status = run.status;
        if (run.outcome == objectFailed && sent.status == SeriesUploadStatus::Unknown) {
            log(LogLevel::Warn) << "UploadTask: Upload pipeline failed without status for Series with ID " << seriesId()
                                << ". SOPInstanceUID: " << object->sopInstanceUid;
            sent.status = SeriesUploadStatus::Failed;
        }
        if (sent.status != SeriesUploadStatus::Uploaded)
            break;
    }
    // The series then counts fewer objects sent than it has, and is left for the next run.
    if (const DbStatus& walked = objects.status(); !walked)
        log(LogLevel::Warn) << "UploadTask: reading the objects of series " << seriesId()
                            << " failed: " << walked.error().text();
    return sent;
}

bool UploadTask::seriesUnchanged(int objectsSent) const
{
    const DbResult<int> count = countSeriesObjects();
    // A count that cannot be read gives false as well, so the series is treated as changed and not
    // marked as uploaded.
    return count && *count == objectsSent;
}

int UploadTask::commit(const Sent& sent) const
{
    // With commitment switched off, the successful send alone decides the status.
    if (!RegionalArchiveSettings::instance()->storageCommitmentEnabled())
        return SeriesUploadStatus::Uploaded;
    if (!RegionalArchiveUpload::commit(m_commitments, sent.references)) {
        log(LogLevel::Warn) << "UploadTask: Storage Commitment verification failed for Series with ID " << seriesId()
                            << ". Objects count: " << sent.references.size();
        return SeriesUploadStatus::CommitmentFailed;
    }
    log(LogLevel::Trace) << "UploadTask: Storage Commitment verification passed for Series with ID " << seriesId()
                         << ". Objects count: " << sent.references.size();
    return SeriesUploadStatus::Uploaded;
}

void UploadTask::writeUploadStatus(int status) const
{
    writeSeries([this, status](SqlConnection& connection) {
        return SeriesDAO::updateUploadedStatus(connection, seriesId(), status);
    });
}
