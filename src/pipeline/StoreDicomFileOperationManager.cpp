#include "pipeline/StoreDicomFileOperationManager.h"

#include "pipeline/StoreDicomFileOperationHandler.h"
#include "settings/ServerState.h"

#include <QMutex>

namespace {

QMutex instanceMutex;
StoreDicomFileOperationManager* currentInstance = nullptr;

}  // namespace

StoreDicomFileOperationManager::StoreDicomFileOperationManager(const std::shared_ptr<StorageDevicesCache>& storages,
                                                               const std::shared_ptr<IndexedSeriesHints>& hints)
    : OperationHandlerManager(QSharedPointer<StoreDicomFileOperationHandler>::create(storages, hints)),
      m_storages(storages),
      m_hints(hints)
{
}

StoreDicomFileOperationManager* StoreDicomFileOperationManager::createInstance()
{
    QMutexLocker locker(&instanceMutex);
    if (!currentInstance) {
        currentInstance = new StoreDicomFileOperationManager(std::make_shared<StorageDevicesCache>(),
                                                             std::make_shared<IndexedSeriesHints>());
        // Direct: the rebuild runs on the thread that wrote the setting.
        connect(ServerState::instance(), &ServerState::updateServerState, currentInstance,
                &OperationHandlerManager::reinitializePipeline, Qt::DirectConnection);
    }
    return currentInstance;
}

StoreDicomFileOperationManager* StoreDicomFileOperationManager::instance()
{
    return createInstance();
}

void StoreDicomFileOperationManager::destroyInstance()
{
    QMutexLocker locker(&instanceMutex);
    delete currentInstance;
    currentInstance = nullptr;
}

void StoreDicomFileOperationManager::refreshStorageDevices()
{
    m_storages->refresh();
}

std::unique_ptr<OperationHandler> StoreDicomFileOperationManager::createHandler()
{
    m_storages->refresh();
    return std::make_unique<StoreDicomFileOperationHandler>(m_storages, m_hints);
}
