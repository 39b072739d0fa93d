#pragma once

#include "core/IService.h"

#include <QString>

#include <memory>

struct AdminServices;
class PasswordCheckPool;
namespace Http {
class Server;
}

// The administration service: the JSON interface under "/v2" and the files of the web front-end
// on one HTTP port. Its server checks access first, then the request size; then come the request
// log, the front-end files (when their folder exists), the route table and the final 404.
class HttpService : public IService {
public:
    // The front-end folder is "../admin" beside the program's folder unless one is given. The
    // services must outlive this one.
    explicit HttpService(const AdminServices& services, const QString& frontEndFolder = defaultFrontEndFolder());
    ~HttpService() override;

    static QString defaultFrontEndFolder();

    // Listens on every IPv4 address at the port of the settings (the argument is not used); false
    // while the settings have not loaded or when the port can't be bound.
    bool startListener(unsigned int port) override;
    void stopAccepting() override;
    void stop() override;

private:
    std::unique_ptr<Http::Server> m_server;
    PasswordCheckPool& m_passwordChecks;
};
