#pragma once

#include "dicomweb/WadoRsService.h"
#include "support/ServiceThread.h"

#include <atomic>
#include <memory>

// A DICOMweb service on a free port over the peers given, storing through the pipeline given (both
// must outlive it), run on a thread of its own so that tests may use blocking clients. Unknown
// clients are admitted while acceptUnknown holds.
class RunningWadoService {
public:
    RunningWadoService(const AETitlesCache& peers, StoreDicomFileOperationManager& storePipeline,
                       const WadoRsService::Options& options);
    ~RunningWadoService();
    RunningWadoService(const RunningWadoService&) = delete;
    RunningWadoService& operator=(const RunningWadoService&) = delete;

    bool listening() const { return m_listening; }
    quint16 port() const { return m_port; }
    void setAcceptUnknown(bool accept) { m_acceptUnknown->store(accept); }

private:
    ServiceThread m_thread;
    std::unique_ptr<WadoRsService> m_service;
    std::shared_ptr<std::atomic<bool>> m_acceptUnknown = std::make_shared<std::atomic<bool>>(false);
    quint16 m_port = 0;
    bool m_listening = false;
};
