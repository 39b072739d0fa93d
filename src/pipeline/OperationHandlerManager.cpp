#include "pipeline/OperationHandlerManager.h"

#include "core/Guarded.h"
#include "core/logging/LogStream.h"

OperationHandlerManager::OperationHandlerManager(QSharedPointer<OperationHandler> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

ItemResult OperationHandlerManager::process(QVariant& context)
{
    QSharedPointer<OperationHandler> handler;
    {
        QMutexLocker locker(&m_mutex);
        while (m_paused)
            m_resumed.wait(&m_mutex);
        ++m_active;
        handler = m_handler;
    }
    const ItemResult result = handler->execute(context);
    {
        QMutexLocker locker(&m_mutex);
        if (--m_active == 0)
            m_idle.wakeAll();
    }
    return result;
}

bool OperationHandlerManager::isPaused() const
{
    QMutexLocker locker(&m_mutex);
    return m_paused;
}

void OperationHandlerManager::reinitializePipeline()
{
    QMutexLocker rebuild(&m_rebuildMutex);
    {
        QMutexLocker locker(&m_mutex);
        m_paused = true;
        while (m_active > 0)
            m_idle.wait(&m_mutex);
    }
    logInfo(LogModuleTag::ServerCore) << "OperationHandlerManager: Reinitialize pipeline";
    // The new pipeline reads its settings while it is built; the old one goes with its last user.
    // Waiting items must be let go whatever happens here, so a failed build keeps the old pipeline.
    QSharedPointer<OperationHandler> handler;
    runGuarded([&] { handler.reset(createHandler().release()); },
               [](const Escaped& escaped) {
                   logError(LogModuleTag::ServerCore)
                       << "OperationHandlerManager: pipeline not rebuilt: " << escaped.what();
               });
    QMutexLocker locker(&m_mutex);
    if (handler)
        m_handler = handler;
    m_paused = false;
    m_resumed.wakeAll();
}
