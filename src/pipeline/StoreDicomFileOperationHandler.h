#pragma once

#include "pipeline/IndexedSeriesHints.h"
#include "pipeline/OperationHandler.h"
#include "pipeline/StorageDevicesCache.h"

#include <memory>

class EventSource;
class KnownFolders;
class RegionalArchiveRetrievedObjects;

// The store pipeline of one received DICOM file: load it, hand objects fetched for a relay to
// their retrieval (only while the regional archive and its extended search are on when the
// pipeline is built; they are awaited in `retrieved`), move the file into a storage (its folders
// made through `folders`), index it in one transaction, notify through `events`.
class StoreDicomFileOperationHandler : public OperationHandler {
public:
    StoreDicomFileOperationHandler(std::shared_ptr<StorageDevicesCache> storages, KnownFolders& folders,
                                   std::shared_ptr<IndexedSeriesHints> hints, EventSource& events,
                                   RegionalArchiveRetrievedObjects& retrieved);
};
