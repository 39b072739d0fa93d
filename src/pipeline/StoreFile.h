#pragma once

#include "dicom/records/DicomObject.h"
#include "pipeline/ItemResult.h"
#include "pipeline/ReceivedFile.h"

#include <QSharedPointer>

class StoreDicomFileOperationManager;

// What became of one received file, and the records the pipeline read from it: null when the file
// could not be read.
struct StoredFile {
    ItemResult result;
    QSharedPointer<const DicomObject> object;
    // Why the file was refused for its content; empty when it was not, or failed for another cause.
    QString refusal;
    // The SOP Class and SOP Instance UIDs the file names, as read (whole), also when it was refused
    // before its records were made; empty when it could not be read or names none.
    QString sopClassUid;
    QString sopInstanceUid;
};

// Runs one received file through the store pipeline given, which takes the file over. Returns
// once the object is stored and indexed and its events raised (or handed to the retrieval that
// fetched it for a relay, or found already stored), or once the item failed and everything it
// did was undone; so an answer to the sender sent afterwards never promises more than is kept.
StoredFile storeFileWithRecords(StoreDicomFileOperationManager& pipeline, const ReceivedFile& file);
ItemResult storeFile(StoreDicomFileOperationManager& pipeline, const ReceivedFile& file);
