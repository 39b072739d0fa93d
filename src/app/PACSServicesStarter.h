#pragma once

#include "core/Guarded.h"
#include "api/AdminServices.h"
#include "core/IService.h"
#include "core/logging/LogStream.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

class CompressionTaskOperationHandler;
class DicomAssociationPool;
class DiskFreeSpaceChecker;
class GarbageCollector;
class Hl7Interface;
class MaintenanceScheduler;
class MaintenanceWorker;
struct ServerServices;
class UpdateDatabaseEntitiesTaskOperationHandler;
class UploadTaskOperationHandler;

// Starts the network services in their fixed order and stops them in the same order. Every
// service is an IService: its port is tested first, then it is created and started, and the ones
// that listen are kept until stopAllServices. The services get references to the shared ones.
class PACSServicesStarter : public QObject {
    Q_OBJECT
public:
    // `shared` must outlive the starter.
    explicit PACSServicesStarter(ServerServices& shared);
    ~PACSServicesStarter() override;

    // One service of class T: nothing when it is disabled; otherwise the port test, then T built
    // from the arguments and started on the port. A service that fails to listen is deleted.
    template <typename T, typename... Args>
    void startService(bool enabled, quint16 port, Args&... args);

    // Whether a TCP server can listen on the port on every IPv4 address, binding as servers do and
    // trying a taken port again for a few seconds; port 0 always can.
    static bool isPortFree(quint16 port);

    // "class StoreService"
    static QString serviceTypeName(const std::type_info& type);

    // The first step of a stop, from any thread and waiting for nothing: long work sees the stop,
    // associations to peers are cut, and every port of every service refuses connections.
    void beginStop();

public slots:
    void startAllServices();
    void stopAllServices();
    // Starts the outgoing association pool; wires and starts the garbage collector, the free-space
    // checker, the maintenance worker and, last, the scheduler whose first check runs at once.
    void startDicomStoreHelperThreads();

private:
    void keepStartedService(std::unique_ptr<IService> service, const QString& typeName, quint16 port);
    void stopMaintenanceThreads();
    void releaseServices();
    void releaseMaintenance();

    ServerServices& m_shared;
    AdminServices m_admin;

    // The regional archive's associations and the pipelines of the maintenance tasks, built with
    // the maintenance threads and kept until those stopped.
    std::unique_ptr<DicomAssociationPool> m_associations;
    std::unique_ptr<UploadTaskOperationHandler> m_uploadPipeline;
    std::unique_ptr<CompressionTaskOperationHandler> m_compressionPipeline;
    std::unique_ptr<UpdateDatabaseEntitiesTaskOperationHandler> m_updateDatabasePipeline;
    // Maintenance workers, built at their first start, each on a thread of its own while it runs.
    std::unique_ptr<GarbageCollector> m_garbageCollector;
    std::unique_ptr<DiskFreeSpaceChecker> m_freeSpaceChecker;
    std::unique_ptr<MaintenanceWorker> m_worker;
    std::unique_ptr<MaintenanceScheduler> m_scheduler;

    // Guards the list of services and the HL7 interface while a stop may begin on another thread;
    // once it began, a service kept later stops accepting at once.
    std::mutex m_listenersMutex;
    bool m_acceptingStopped = false;
    std::vector<std::unique_ptr<IService>> m_services;
    std::unique_ptr<Hl7Interface> m_hl7;
};

template <typename T, typename... Args>
void PACSServicesStarter::startService(bool enabled, quint16 port, Args&... args)
{
    if (!enabled)
        return;
    const QString typeName = serviceTypeName(typeid(T));
    if (!isPortFree(port)) {
        logInfo() << Q_FUNC_INFO << " Port: " << port << " is not valid. Service " << typeName << " won't be started";
        return;
    }
    // Nothing may unwind into the event loop that runs the start.
    runGuarded(
        [&] {
            std::unique_ptr<IService> service = std::make_unique<T>(args...);
            service->setStarted(service->startListener(port));
            keepStartedService(std::move(service), typeName, port);
        },
        [&typeName](const Escaped& escaped) {
            logError() << "Exception while starting service " << typeName << ":" << escaped.what();
        });
}
