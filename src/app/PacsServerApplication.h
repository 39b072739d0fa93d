#pragma once

#include "app/SingleApplication.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <mutex>

class EventManager;
class HeapTrimmer;
class PACSServicesStarter;
class QTimerEvent;
struct ServerServices;

// The server's application object and the owner of its start-up and shutdown order. It waits on a
// short timer until the database connection is configured, the schema matches and every settings
// group has loaded, then starts the server: logging from the stored settings, one-off
// initialisation, the network services. Its destructor stops everything in order.
class PacsServerApplication : public SingleApplication {
    Q_OBJECT
public:
    PacsServerApplication(int& argc, char** argv, const QString& key);
    ~PacsServerApplication() override;

    // The stop's first step, from any thread and whatever this one is doing: long work sees the
    // stop, and every listener refuses connections from now on. The rest of the stop follows once
    // the event loop has exited.
    void beginStop();

signals:
    // Asks the managers that live on threads of their own to stop.
    void stopAll();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool startServer();
    bool initialize();
    void shutdown();
    void purgeTemporaryFolder() const;
    static void endWithWorkLeftRunning();
    void armStartGate(int intervalMs);
    void startEventDelivery();
    static void configureLoggingFromSettings();
    static void logDatabaseStatistics();

    int m_startTimerId = 0;
    bool m_initialised = false;
    QMutex m_mutex;
    // Built once the settings have loaded, and gone before them: everything below may use them.
    std::unique_ptr<ServerServices> m_services;
    // Guards the starter, which a stop's beginning reaches from another thread.
    std::mutex m_starterMutex;
    std::unique_ptr<PACSServicesStarter> m_starter;
    std::unique_ptr<EventManager> m_eventManager;
    std::unique_ptr<HeapTrimmer> m_heapTrimmer;
};
