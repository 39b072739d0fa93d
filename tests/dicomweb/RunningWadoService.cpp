#include "RunningWadoService.h"

#include "dimse/AETitlesCache.h"
#include "support/FreePort.h"

RunningWadoService::RunningWadoService(const WadoRsService::Options& options) : m_context(new QObject)
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
    m_port = freeTcpPort();
    onServiceThread([this, options] {
        const std::shared_ptr<std::atomic<bool>> accept = m_acceptUnknown;
        m_service = std::make_unique<WadoRsService>(*AETitlesCache::instance(), [accept] { return accept->load(); },
                                                    options);
        m_listening = m_service->startListener(m_port);
    });
}

RunningWadoService::~RunningWadoService()
{
    onServiceThread([this] {
        if (m_listening)
            m_service->stop();
        m_service.reset();
    });
    QMetaObject::invokeMethod(m_context, &QObject::deleteLater);
    m_thread.quit();
    m_thread.wait();
}

template <typename Work>
void RunningWadoService::onServiceThread(Work work)
{
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}
