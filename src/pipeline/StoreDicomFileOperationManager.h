#pragma once

#include "pipeline/IndexedSeriesHints.h"
#include "pipeline/OperationHandlerManager.h"
#include "pipeline/StorageDevicesCache.h"

#include <memory>

class EventSource;
class KnownFolders;
class RegionalArchiveRetrievedObjects;

// The store pipeline of the process, run by every C-STORE association, the DICOMweb store and the
// server-to-server receiver. Its owner has it rebuilt (reinitializePipeline) whenever a setting is
// written, which is when the regional archive's switches can change; the storages are read again
// then too. Built once the settings have loaded, since the first pipeline reads them. The events
// of stored objects and of failed stores are raised on the event source given; objects that
// retrievals asked the regional archive for are handed to them through `retrieved`. Whoever writes
// received files for it makes their folders through its known folders.
class StoreDicomFileOperationManager : public OperationHandlerManager {
    Q_OBJECT
public:
    // `events`, `folders` and `retrieved` must outlive the manager.
    StoreDicomFileOperationManager(EventSource& events, KnownFolders& folders,
                                   RegionalArchiveRetrievedObjects& retrieved);

    EventSource& events() const { return m_events; }
    KnownFolders& folders() const { return m_folders; }

    // The storage table changed (the free-space checker recorded the free space, or a storage was
    // added, changed or removed): the next object reads it again.
    void refreshStorageDevices();

protected:
    std::unique_ptr<OperationHandler> createHandler() override;

private:
    StoreDicomFileOperationManager(const std::shared_ptr<StorageDevicesCache>& storages,
                                   const std::shared_ptr<IndexedSeriesHints>& hints, EventSource& events,
                                   KnownFolders& folders, RegionalArchiveRetrievedObjects& retrieved);

    EventSource& m_events;
    KnownFolders& m_folders;
    RegionalArchiveRetrievedObjects& m_retrieved;
    std::shared_ptr<StorageDevicesCache> m_storages;
    // Kept over rebuilds of the pipeline.
    std::shared_ptr<IndexedSeriesHints> m_hints;
};
