#include "dicomweb/WadoRsService.h"

#include "dicomweb/DicomWebRoutes.h"
#include "dicomweb/WadoRightsCheckerMiddleware.h"
#include "dimse/AETitlesCache.h"
#include "http/ClientAddress.h"
#include "http/LogMiddleware.h"
#include "http/NotFoundMiddleware.h"
#include "http/PayloadTooLargeMiddleware.h"
#include "http/Server.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"

namespace {

constexpr qint64 wadoRsServiceBytesPerKiB = 1024;
constexpr qint64 wadoRsServiceBytesPerMiB = 1024 * 1024;

WadoRsService::Options optionsFromSettings()
{
    const HttpServiceSettings& http = *HttpServiceSettings::instance();
    WadoRsService::Options options;
    options.maxBodyBytes = qint64(http.maxHttpPayloadSize()) * wadoRsServiceBytesPerMiB;
    options.maxDocumentBytes = qint64(http.maxDocumentBodySize()) * wadoRsServiceBytesPerKiB;
    options.trustedProxies = Http::parseAddressList(http.trustedProxies());
    options.limits = Http::ConnectionLimits::fromSettings();
    return options;
}

}  // namespace

WadoRsService::WadoRsService(const AETitlesCache& peers, StoreDicomFileOperationManager& storePipeline,
                             std::function<bool()> acceptUnknown, const Options& options)
    : m_server(std::make_unique<Http::Server>())
{
    m_server->setTrustedProxies(options.trustedProxies);
    // The only multipart/related bodies this server takes are stores, read part by part.
    Http::ConnectionLimits limits = options.limits;
    limits.splitMultipartRelated = true;
    m_server->setLimits(limits);
    Http::DocumentBody::setLimit(options.maxDocumentBytes);
    m_server->addHeadersMiddleware(std::make_unique<Http::PayloadTooLargeMiddleware>(options.maxBodyBytes));
    m_server->addHeadersMiddleware(std::make_unique<WadoRightsCheckerMiddleware>(peers, std::move(acceptUnknown)));
    m_server->addRequestMiddleware(std::make_unique<Http::LogMiddleware>(true, false));
    DicomWebRoutes::registerAll(*m_server, storePipeline);
    m_server->addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
}

WadoRsService::WadoRsService(const AETitlesCache& peers, StoreDicomFileOperationManager& storePipeline)
    : WadoRsService(
        peers, storePipeline, [] { return ServicesSettings::instance()->acceptUnknown(); }, optionsFromSettings())
{
}

WadoRsService::~WadoRsService() = default;

bool WadoRsService::startListener(unsigned int port)
{
    return m_server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port));
}

void WadoRsService::stopAccepting()
{
    m_server->stopAccepting();
}

void WadoRsService::stop()
{
    m_server->stop();
}
