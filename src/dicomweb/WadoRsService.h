#pragma once

#include "core/IService.h"
#include "http/ConnectionLimits.h"
#include "http/DocumentBody.h"

#include <QHostAddress>
#include <QList>

#include <functional>
#include <memory>

class AETitlesCache;
class StoreDicomFileOperationManager;

namespace Http {
class Server;
}

// The DICOMweb service: an HTTP server of its own whose requests pass, in order, the body-size
// limit, the client rights check, the request log, the route table and the not-found answer.
class WadoRsService : public IService {
public:
    struct Options {
        qint64 maxBodyBytes = 0;  // larger request bodies are refused with 413 before they are read
        QList<QHostAddress> trustedProxies;  // peers whose forwarding headers name the client
        Http::ConnectionLimits limits;
        qint64 maxDocumentBytes = Http::DocumentBody::defaultLimitBytes;  // the same for documents (JSON)
    };

    // `peers` and `storePipeline` must outlive the service; `acceptUnknown` is asked at every request.
    WadoRsService(const AETitlesCache& peers, StoreDicomFileOperationManager& storePipeline,
                  std::function<bool()> acceptUnknown, const Options& options);
    // The service as the settings describe it.
    WadoRsService(const AETitlesCache& peers, StoreDicomFileOperationManager& storePipeline);
    ~WadoRsService() override;

    // Listens on every IPv4 address.
    bool startListener(unsigned int port) override;
    void stopAccepting() override;
    void stop() override;

private:
    std::unique_ptr<Http::Server> m_server;
};
