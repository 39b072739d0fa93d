#pragma once

#include "core/IService.h"

#include <memory>

class AETitlesCache;
namespace Dicom {
class Server;
}
struct DicomServiceDefinition;

// What the store, worklist and UPS services share: each owns one Dicom::Server with the same
// AE title and the same chain (log, rights check, router, not processed), and differs only in
// its name, its syntax tables and its router's handlers. Settings are read once, when built.
class DicomService : public IService {
public:
    ~DicomService() override;

    bool startListener(unsigned int port) override;
    void stopAccepting() override;
    void stop() override;

protected:
    DicomService(const DicomServiceDefinition& definition, bool secure, const AETitlesCache& peers);

private:
    std::unique_ptr<Dicom::Server> m_server;
};
