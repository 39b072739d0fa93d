#include "RunningWadoService.h"

#include "support/FreePort.h"

RunningWadoService::RunningWadoService(const AETitlesCache& peers, StoreDicomFileOperationManager& storePipeline,
                                       const WadoRsService::Options& options)
{
    m_port = freeTcpPort();
    m_thread.run([this, &peers, &storePipeline, options] {
        const std::shared_ptr<std::atomic<bool>> accept = m_acceptUnknown;
        m_service = std::make_unique<WadoRsService>(
            peers, storePipeline, [accept] { return accept->load(); }, options);
        m_listening = m_service->startListener(m_port);
    });
}

RunningWadoService::~RunningWadoService()
{
    m_thread.run([this] {
        if (m_listening)
            m_service->stop();
        m_service.reset();
    });
}
