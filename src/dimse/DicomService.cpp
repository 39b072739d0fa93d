/*
 * The constructor builds a Dicom::Server from a service definition and the settings, then start
 * and stop calls are only passed on to it. Security, limits, syntaxes and the middleware chain are
 * set before a listener can be started.
 */
#include "dimse/DicomService.h"

#include "dimse/DicomServiceDefinition.h"

#include "dimse/LogMiddleware.h"
#include "dimse/MessageGuard.h"
#include "dimse/NotProcessedMiddleware.h"
#include "dimse/RightsCheckerMiddleware.h"
#include "dimse/Server.h"
#include "settings/CertSettings.h"
#include "settings/ServicesSettings.h"

DicomService::DicomService(const DicomServiceDefinition& definition, bool secure, const AETitlesCache& peers)
    : m_server(std::make_unique<Dicom::Server>(definition.name, peers))
{
    if (secure) {
        const CertSettings& certificates = *CertSettings::instance();
        m_server->setSecurity(certificates.scpPrivateKeyPath(), certificates.scpPublicCertPath(),
                              certificates.trustedCertificateFiles());
    }
    m_server->setAeTitle(ServicesSettings::instance()->aeTitle());
    m_server->setIdleTimeout(ServicesSettings::instance()->associationIdleTimeout());
    m_server->setMaxAssociations(ServicesSettings::instance()->maxAssociations());
    m_server->setMaxAssociationsPerAddress(ServicesSettings::instance()->maxAssociationsPerAddress());
    // Set through a static function, so the limit isn't kept in this server: each service built
    // sets it again from the same setting. The cast comes before the factor so that the product is
    // computed in 64 bits; a setting of 2048 gives 2097152.
    Dicom::MessageGuard::setDataSetLimit(uint64_t(ServicesSettings::instance()->maxInMemoryDataSetSize()) * 1024);
    m_server->setSyntaxes(definition.abstractSyntaxes, definition.abstractSyntaxCount, definition.transferSyntaxes,
                          definition.transferSyntaxCount);

    // The middlewares are added in the order of the chain; behind the router, the rights check
    // would come after the handlers it has to guard.
    m_server->addMiddleware(std::make_unique<Dicom::LogMiddleware>(definition.name));
    m_server->addMiddleware(std::make_unique<RightsCheckerMiddleware>(definition.name));
    auto router = std::make_unique<Dicom::Router>(definition.name);
    for (const auto& [commandField, handler] : definition.handlers)
        router->addHandler(commandField, handler);
    // The move leaves the local pointer null, so handlers have to be registered before it.
    m_server->addMiddleware(std::move(router));
    m_server->addMiddleware(std::make_unique<Dicom::NotProcessedMiddleware>(definition.name));
}

// Defined here because deleting the server needs its complete type, which the header only
// forward-declares.
DicomService::~DicomService() = default;

bool DicomService::startListener(unsigned int port)
{
    return m_server->start(static_cast<int>(port));
}

void DicomService::stopAccepting()
{
    m_server->stopAccepting();
}

void DicomService::stop()
{
    m_server->stop();
}
