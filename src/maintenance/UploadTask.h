#pragma once

#include "maintenance/MaintenanceTask.h"

#include <QMap>
#include <QString>

class StorageCommitmentTransactions;
class UploadTaskOperationHandler;

// Sends every object of one series to the regional archive, each in the archive's preferred
// transfer syntax, asks it to commit them when storage commitment is on, and records the series'
// upload status (SeriesUploadStatus). The first object that fails ends the series with its code. A
// series that gained objects during the run, or whose upload the server's stop cut short, keeps its
// status, so the next batch takes it again.
class UploadTask : public MaintenanceTask {
public:
    UploadTask(int seriesId, qint64 sequenceNumber, const UploadTaskOperationHandler& pipeline,
               StorageCommitmentTransactions& commitments);

protected:
    void execute() override;

private:
    struct Sent {
        bool found = false;
        int status = 0;
        int objects = 0;
        // SOP Instance UID -> SOP Class UID of every object visited.
        QMap<QString, QString> references;
    };
    Sent sendObjects() const;
    bool seriesUnchanged(int objectsSent) const;
    void writeUploadStatus(int status) const;
    int commit(const Sent& sent) const;

    const UploadTaskOperationHandler& m_pipeline;
    StorageCommitmentTransactions& m_commitments;
};
