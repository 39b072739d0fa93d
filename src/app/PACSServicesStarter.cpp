#include "app/PACSServicesStarter.h"

#include "api/HttpService.h"
#include "app/ServicesPlan.h"
#include "dicomweb/WadoRsService.h"
#include "dimse/DicomAssociationPool.h"
#include "dimse/MWLService.h"
#include "dimse/StoreService.h"
#include "dimse/UPSService.h"
#include "exchange/RegionalArchiveClient.h"
#include "hl7/net/Hl7Interface.h"
#include "notify/ExchangeService.h"

#include <QHostAddress>
#include <QTcpServer>

#include <cxxabi.h>

#include <cstdlib>

PACSServicesStarter* PACSServicesStarter::instance()
{
    static PACSServicesStarter starter;
    return &starter;
}

PACSServicesStarter::PACSServicesStarter() = default;

PACSServicesStarter::~PACSServicesStarter() = default;

bool PACSServicesStarter::isPortFree(quint16 port)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, port)) {
        logInfo() << "Port " << port << " can not be used: " << probe.errorString();
        return false;
    }
    probe.close();
    return true;
}

QString PACSServicesStarter::serviceTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    const QString name = status == 0 ? QString::fromLatin1(demangled.get()) : QString::fromLatin1(type.name());
    return QStringLiteral("class ") + name;
}

void PACSServicesStarter::keepStartedService(std::unique_ptr<IService> service, const QString& typeName, quint16 port)
{
    if (!service->isStarted()) {
        logError() << "Failed to start service " << typeName << " on port " << port;
        return;
    }
    logInfo() << "Successfully started " << "service " << typeName << " on port " << port;
    m_services.push_back(std::move(service));
}

// The fixed start order: administration HTTP (always), DICOMweb, worklist, UPS and store on plain
// ports, worklist and store on TLS ports, the AMQP worklist consumer (port 0); then, with either
// store service, the maintenance threads and the outgoing association pool.
void PACSServicesStarter::startAllServices()
{
    const ServicesPlan plan = ServicesPlan::fromSettings();
    startService<HttpService>(true, plan.httpPort);
    startService<WadoRsService>(plan.dicomWeb.enabled, plan.dicomWeb.port);
    bool plain = false;
    bool tls = true;
    startService<MWLService>(plan.worklist.enabled, plan.worklist.port, plain);
    startService<UPSService>(plan.ups.enabled, plan.ups.port, plain);
    const RegionalArchive regional = RegionalArchiveClient::calls();
    startService<StoreService>(plan.store.enabled, plan.store.port, plain, regional);
    startService<MWLService>(plan.worklistTls.enabled, plan.worklistTls.port, tls);
    startService<StoreService>(plan.storeTls.enabled, plan.storeTls.port, tls, regional);
    startService<ExchangeService>(plan.exchangeEnabled, 0);
    if (plan.store.enabled || plan.storeTls.enabled)
        DicomAssociationPool::instance();
    if (!m_hl7)
        m_hl7 = std::make_unique<Hl7Interface>();
}

void PACSServicesStarter::stopAllServices()
{
    for (std::unique_ptr<IService>& service : m_services) {
        if (service->isStarted()) {
            service->stop();
            service->setStarted(false);
        }
        service.reset();
    }
    m_services.clear();
    if (m_hl7) {
        m_hl7->stop();
        m_hl7.reset();
    }
    DicomAssociationPool::destroyInstance();
}
