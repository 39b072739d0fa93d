#include "app/PACSServicesStarter.h"

#include "api/HttpService.h"
#include "app/ServerServices.h"
#include "app/ServicesPlan.h"
#include "core/ProcessStop.h"
#include "dicomweb/WadoRsService.h"
#include "dimse/AssociationUser.h"
#include "dimse/DicomAssociationPool.h"
#include "dimse/MWLService.h"
#include "dimse/StoreService.h"
#include "dimse/UPSService.h"
#include "exchange/RegionalArchiveClient.h"
#include "http/ListeningSocket.h"
#include "hl7/net/Hl7Interface.h"
#include "maintenance/CompressionTaskOperationHandler.h"
#include "maintenance/DiskFreeSpaceChecker.h"
#include "maintenance/GarbageCollector.h"
#include "maintenance/MaintenanceScheduler.h"
#include "maintenance/MaintenanceWorker.h"
#include "maintenance/UpdateDatabaseEntitiesTaskOperationHandler.h"
#include "maintenance/UploadTaskOperationHandler.h"
#include "notify/ExchangeService.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"

#include <QHostAddress>

#include <cxxabi.h>

#include <cstdlib>
#include <utility>

namespace {

// The connection limits, the frame deadline and the clock skew of the HL7 hosts as configured; the intervals keep their
// defaults.
Hl7v2Manager::Options hl7Options()
{
    const ServicesSettings& settings = *ServicesSettings::instance();
    Hl7v2Manager::Options options;
    options.worker.idleTimeoutMs = settings.hl7ConnectionIdleTimeout() * 1000;
    options.worker.maxConnections = settings.hl7MaxConnectionsPerHost();
    options.worker.frameTimeoutMs = settings.hl7FrameTimeout() * 1000;
    options.worker.clockSkewSeconds = settings.hl7MaxClockSkew();
    return options;
}

}  // namespace

PACSServicesStarter::PACSServicesStarter(ServerServices& shared)
    : m_shared(shared), m_admin{shared.peers,         shared.adminSessions, shared.loginThrottle, shared.passwordChecks,
                                shared.uploads,       shared.receptions,    shared.archives,      shared.storePipeline,
                                shared.subscriptions, shared.state}
{
}

PACSServicesStarter::~PACSServicesStarter() = default;

bool PACSServicesStarter::isPortFree(quint16 port)
{
    QString error;
    if (!Http::ListeningSocket::isFree(QHostAddress::AnyIPv4, port, error)) {
        logInfo() << "Port " << port << " cannot be used: " << error;
        return false;
    }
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
    logInfo() << "Successfully started "
              << "service " << typeName << " on port " << port;
    const std::lock_guard<std::mutex> lock(m_listenersMutex);
    if (m_acceptingStopped)
        service->stopAccepting();
    m_services.push_back(std::move(service));
}

// The fixed start order: administration HTTP (always), DICOMweb, worklist, UPS and store on plain
// ports, worklist and store on TLS ports, the AMQP worklist consumer (port 0); then, with either
// store service, the maintenance threads and the outgoing association pool.
void PACSServicesStarter::startAllServices()
{
    ProcessStop::resume();
    AssociationUser::resumeAll();
    {
        const std::lock_guard<std::mutex> lock(m_listenersMutex);
        m_acceptingStopped = false;
    }
    const ServicesPlan plan = ServicesPlan::fromSettings();
    AETitlesCache& peers = m_shared.peers;
    StoreService::Commitment commitment{m_shared.commitments, m_shared.commitmentReports};
    StoreDicomFileOperationManager& storePipeline = m_shared.storePipeline;
    EventSource& events = m_shared.events;
    startService<HttpService>(true, plan.httpPort, m_admin);
    startService<WadoRsService>(plan.dicomWeb.enabled, plan.dicomWeb.port, peers, storePipeline);
    bool plain = false;
    bool tls = true;
    startService<MWLService>(plan.worklist.enabled, plan.worklist.port, peers, events, plain);
    startService<UPSService>(plan.ups.enabled, plan.ups.port, peers, plain);
    const RegionalArchive regional = RegionalArchiveClient::calls(m_shared.retrievedObjects);
    startService<StoreService>(plan.store.enabled, plan.store.port, peers, commitment, storePipeline, plain, regional);
    startService<MWLService>(plan.worklistTls.enabled, plan.worklistTls.port, peers, events, tls);
    startService<StoreService>(plan.storeTls.enabled, plan.storeTls.port, peers, commitment, storePipeline, tls,
                               regional);
    startService<ExchangeService>(plan.exchangeEnabled, 0, m_shared.broker);
    if (plan.store.enabled || plan.storeTls.enabled)
        startDicomStoreHelperThreads();
    if (m_hl7)
        return;
    auto hl7 = std::make_unique<Hl7Interface>(hl7Options());
    const std::lock_guard<std::mutex> lock(m_listenersMutex);
    if (m_acceptingStopped)
        hl7->stopAccepting();
    m_hl7 = std::move(hl7);
}

// First: the services and the maintenance wait for their work, and no work of theirs may wait on
// a peer that does not answer, nor run on long once the stop began. Every port of every service
// stops accepting before any service waits for its work; a second call finds it done.
void PACSServicesStarter::beginStop()
{
    ProcessStop::begin();
    AssociationUser::cancelAll();
    const std::lock_guard<std::mutex> lock(m_listenersMutex);
    if (std::exchange(m_acceptingStopped, true))
        return;
    for (std::unique_ptr<IService>& service : m_services) {
        if (service->isStarted())
            service->stopAccepting();
    }
    if (m_hl7)
        m_hl7->stopAccepting();
}

void PACSServicesStarter::stopAllServices()
{
    beginStop();
    for (std::unique_ptr<IService>& service : m_services) {
        if (service->isStarted()) {
            service->stop();
            service->setStarted(false);
        }
    }
    releaseServices();
    // The reports not delivered yet go before the data dictionary and the settings they use.
    m_shared.commitmentReports.stop();
    if (m_hl7) {
        m_hl7->stop();
        const std::lock_guard<std::mutex> lock(m_listenersMutex);
        m_hl7.reset();
    }
    stopMaintenanceThreads();
}

// Work a stop left running still uses its service: the services then go with the process.
void PACSServicesStarter::releaseServices()
{
    const std::lock_guard<std::mutex> lock(m_listenersMutex);
    if (ProcessStop::leftRunning() > 0) {
        for (std::unique_ptr<IService>& service : m_services)
            (void)service.release();
    }
    m_services.clear();
}

// Work left running still uses the maintenance objects: they go with the process.
void PACSServicesStarter::releaseMaintenance()
{
    (void)m_scheduler.release();
    (void)m_worker.release();
    (void)m_freeSpaceChecker.release();
    (void)m_garbageCollector.release();
    (void)m_updateDatabasePipeline.release();
    (void)m_compressionPipeline.release();
    (void)m_uploadPipeline.release();
    (void)m_associations.release();
}

void PACSServicesStarter::startDicomStoreHelperThreads()
{
    if (!m_scheduler) {
        m_associations = std::make_unique<DicomAssociationPool>(DicomAssociationPool::Timing());
        m_associations->start(QThread::InheritPriority);
        m_uploadPipeline = std::make_unique<UploadTaskOperationHandler>(*m_associations);
        m_compressionPipeline = std::make_unique<CompressionTaskOperationHandler>();
        m_updateDatabasePipeline = std::make_unique<UpdateDatabaseEntitiesTaskOperationHandler>();
        m_garbageCollector = std::make_unique<GarbageCollector>();
        m_freeSpaceChecker = std::make_unique<DiskFreeSpaceChecker>(m_shared.storePipeline, m_shared.events);
        m_worker = std::make_unique<MaintenanceWorker>(
            MaintenanceTaskServices{*m_uploadPipeline, *m_compressionPipeline, *m_updateDatabasePipeline,
                                    m_shared.commitments, m_shared.state});
        m_scheduler = std::make_unique<MaintenanceScheduler>();
        connect(m_scheduler.get(), &MaintenanceScheduler::timeToStartTasks, m_worker.get(),
                &MaintenanceWorker::startTasks);
        connect(m_freeSpaceChecker.get(), &DiskFreeSpaceChecker::freeUpStorage, m_worker.get(),
                &MaintenanceWorker::startRemoveByStorageTasks);
        connect(m_scheduler.get(), &MaintenanceScheduler::sendExistedTaskTypes, &m_shared.state,
                &ServerState::currentExistedTaskTypes, Qt::DirectConnection);
        connect(&m_shared.state, &ServerState::updateServerState, m_scheduler.get(),
                &MaintenanceScheduler::updateSchedules, Qt::DirectConnection);
    }
    m_garbageCollector->start();
    m_freeSpaceChecker->start();
    m_worker->start();
    m_scheduler->start();
}

// The pool first, so that uploads still running get no more associations; then the checker, so it
// asks for no more removals; the worker finishes its running tasks; the objects go once their
// threads ended, so a later start builds them anew.
void PACSServicesStarter::stopMaintenanceThreads()
{
    if (!m_scheduler)
        return;
    m_associations->stop();
    disconnect(&m_shared.state, &ServerState::updateServerState, m_scheduler.get(), nullptr);
    m_freeSpaceChecker->stop();
    m_scheduler->stop();
    m_worker->stop();
    m_garbageCollector->stop();
    if (ProcessStop::leftRunning() > 0) {
        releaseMaintenance();
        return;
    }
    m_scheduler.reset();
    m_worker.reset();
    m_freeSpaceChecker.reset();
    m_garbageCollector.reset();
    m_updateDatabasePipeline.reset();
    m_compressionPipeline.reset();
    m_uploadPipeline.reset();
    m_associations.reset();
}
