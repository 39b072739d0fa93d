#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"

#include <QMap>
#include <QString>

class DcmFileFormat;
class DicomAssociationPool;
class DicomObject;
class StorageCommitmentTransactions;

// Sends stored objects to the regional archive, over associations of the given association pool,
// and asks the archive to commit them. Results are upload status codes (SeriesUploadStatus).
namespace RegionalArchiveUpload {

// One C-STORE of the file's dataset in its current transfer syntax: Uploaded, or why not (a
// rejected association, no accepted context, the archive's refusal, a network failure). An
// association whose exchange failed is closed; one that answered goes back to the pool.
int send(DicomAssociationPool& pool, const DicomObject& object, DcmFileFormat& file);

// Whether the archive committed every instance (SOP Instance UID -> SOP Class UID); blocks until
// its report arrives (on our own association or through `transactions`) or the commitment
// interval ends.
bool commit(StorageCommitmentTransactions& transactions, const QMap<QString, QString>& instances);

// Whether the server is stopping its outgoing associations: an upload that failed meanwhile was
// cut short rather than refused.
bool stopping();

// The upload status a failed network exchange stands for: a rejected association, a transient
// network failure (selected again by the next batch) or a plain failure.
int statusFromCondition(const OFCondition& condition);

}
