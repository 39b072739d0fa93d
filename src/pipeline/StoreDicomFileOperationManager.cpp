#include "pipeline/StoreDicomFileOperationManager.h"

#include "pipeline/StoreDicomFileOperationHandler.h"
#include "settings/ServerState.h"

#include <QMutex>

namespace {

QMutex instanceMutex;
StoreDicomFileOperationManager* currentInstance = nullptr;

}  // namespace

StoreDicomFileOperationManager::StoreDicomFileOperationManager()
    : OperationHandlerManager(QSharedPointer<StoreDicomFileOperationHandler>::create())
{
}

StoreDicomFileOperationManager* StoreDicomFileOperationManager::createInstance()
{
    QMutexLocker locker(&instanceMutex);
    if (!currentInstance) {
        currentInstance = new StoreDicomFileOperationManager;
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

std::unique_ptr<OperationHandler> StoreDicomFileOperationManager::createHandler()
{
    return std::make_unique<StoreDicomFileOperationHandler>();
}
