/*
 * Builds the store pipeline's handlers and keeps what they share. The storage cache and series
 * hints live in the manager, so each handler that createHandler makes works with the same two
 * objects as the one before it.
 */
#include "pipeline/StoreDicomFileOperationManager.h"

#include "pipeline/StoreDicomFileOperationHandler.h"

// Delegates so that both shared objects exist before the base class is built: the base takes the
// first handler, which needs them, and members are initialised only after the base.
StoreDicomFileOperationManager::StoreDicomFileOperationManager(EventSource& events, KnownFolders& folders,
                                                               RegionalArchiveRetrievedObjects& retrieved)
    : StoreDicomFileOperationManager(std::make_shared<StorageDevicesCache>(), std::make_shared<IndexedSeriesHints>(),
                                     events, folders, retrieved)
{
}

StoreDicomFileOperationManager::StoreDicomFileOperationManager(const std::shared_ptr<StorageDevicesCache>& storages,
                                                               const std::shared_ptr<IndexedSeriesHints>& hints,
                                                               EventSource& events, KnownFolders& folders,
                                                               RegionalArchiveRetrievedObjects& retrieved)
    : OperationHandlerManager(
        QSharedPointer<StoreDicomFileOperationHandler>::create(storages, folders, hints, events, retrieved)),
      m_events(events),
      m_folders(folders),
      m_retrieved(retrieved),
      m_storages(storages),
      m_hints(hints)
{
}

void StoreDicomFileOperationManager::refreshStorageDevices()
{
    m_storages->refresh();
}

std::unique_ptr<OperationHandler> StoreDicomFileOperationManager::createHandler()
{
    // Refreshed before the new handler is made, so a rebuild also drops what was known of the
    // storages.
    m_storages->refresh();
    return std::make_unique<StoreDicomFileOperationHandler>(m_storages, m_folders, m_hints, m_events, m_retrieved);
}
