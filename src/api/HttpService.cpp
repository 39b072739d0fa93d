/*
 * Puts together the administration server and starts and stops it. The constructor sets the limits
 * and adds the middlewares in the order a request meets them, but opens no port; startListener
 * does that later. The proxies and size limits are read from the settings at construction, the
 * port only when listening starts. Login checks run in a pool owned elsewhere, so shutting down
 * also means waiting for that pool.
 */
#include "api/HttpService.h"

#include "api/AdminRequestLogMiddleware.h"
#include "api/AdminServices.h"
#include "api/AdminRoutes.h"
#include "api/AuthorizationMiddleware.h"
#include "api/PacsStaticResourcesMiddleware.h"
#include "api/PasswordCheckPool.h"
#include "api/SessionTable.h"
#include "core/logging/LogStream.h"
#include "http/ClientAddress.h"
#include "http/ConnectionLimits.h"
#include "http/DocumentBody.h"
#include "http/NotFoundMiddleware.h"
#include "http/PayloadTooLargeMiddleware.h"
#include "http/Server.h"
#include "settings/HttpServiceSettings.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Shared by the access check and the request log, which must agree on which path is the login.
const QString loginPath = QStringLiteral("/v2/login");
constexpr qint64 kibibyte = 1024;
// The 64-bit type matters: 2048 mebibytes are 2147483648 bytes, one more than a 32-bit int can
// hold.
constexpr qint64 mebibyte = 1048576;

}  // namespace

HttpService::HttpService(const AdminServices& services, const QString& frontEndFolder)
    : m_server(std::make_unique<Http::Server>()), m_passwordChecks(services.passwordChecks)
{
    const HttpServiceSettings& settings = *HttpServiceSettings::instance();
    m_server->setTrustedProxies(Http::parseAddressList(settings.trustedProxies()));
    m_server->setLimits(Http::ConnectionLimits::fromSettings());
    // This limit is static, so it holds for all users of DocumentBody and not just for this
    // server.
    Http::DocumentBody::setLimit(settings.maxDocumentBodySize() * kibibyte);
    m_server->addHeadersMiddleware(
        std::make_unique<AuthorizationMiddleware>(QStringList{loginPath}, services.sessions));
    m_server->addHeadersMiddleware(
        std::make_unique<Http::PayloadTooLargeMiddleware>(settings.maxHttpPayloadSize() * mebibyte));
    m_server->addRequestMiddleware(std::make_unique<AdminRequestLogMiddleware>(loginPath));
    // A missing folder is logged but does not stop the service; the JSON routes are registered
    // either way.
    if (!frontEndFolder.isEmpty() && QDir(frontEndFolder).exists())
        m_server->addRequestMiddleware(std::make_unique<PacsStaticResourcesMiddleware>(frontEndFolder));
    else
        logError() << "Admin path not found at " << frontEndFolder;
    registerAdminRoutes(*m_server, services);
    // Must stay last, since it answers whatever nothing before it took.
    m_server->addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
}

// The login checks under way use the services given, which may go once this service has.
HttpService::~HttpService()
{
    m_passwordChecks.waitForDone();
}

QString HttpService::defaultFrontEndFolder()
{
    // The ".." stays in the path, as toNativeSeparators changes only the slashes.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/../admin"));
}

bool HttpService::startListener(unsigned int)
{
    const HttpServiceSettings& settings = *HttpServiceSettings::instance();
    const quint16 port = static_cast<quint16>(settings.httpPort());
    // Without loaded settings the port would not be the configured one, so nothing is opened. The
    // port is read earlier only to name it in the log.
    if (!settings.isLoaded()) {
        logError() << Q_FUNC_INFO << " HttServer does not listen on " << port
                   << " port: settings are not loaded from DB";
        return false;
    }
    if (!m_server->listen(QHostAddress::AnyIPv4, port)) {
        logError() << Q_FUNC_INFO << " HttServer cant start listenning " << port << " port";
        return false;
    }
    logInfo() << Q_FUNC_INFO << " HttServer listenning " << port << " port";
    return true;
}

void HttpService::stopAccepting()
{
    m_server->stopAccepting();
}

void HttpService::stop()
{
    // The server goes first; otherwise new logins could add checks during the wait.
    m_server->stop();
    m_passwordChecks.waitForDone();
}
