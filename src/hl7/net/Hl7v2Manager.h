#pragma once

#include "hl7/net/Hl7WorkerOptions.h"

#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class Hl7HostWorker;
class QThread;
struct Hl7HostSettings;

// Runs one worker per configured HL7 host, each on a thread of its own ("HL7v2_host<id>"),
// follows the HL7 host settings without a restart, and every events interval turns pending HL7
// events into order-status messages. Lives on its own thread; talks to workers only by posted
// events and signals.
class Hl7v2Manager : public QObject {
    Q_OBJECT
public:
    struct Options {
        Hl7WorkerOptions worker;
        int eventsIntervalMs = 5000;
        // How long the end waits for the host threads: a stop waits a few seconds at most.
        int threadWaitMs = 2000;
    };
    explicit Hl7v2Manager(const Options& options);
    ~Hl7v2Manager() override;

    // Whether a record differs from a worker's in anything but the enabled switch.
    static bool changed(const Hl7HostSettings& current, const Hl7HostSettings& worker);

    // Every host's port refuses connections from now on, while the workers may still be busy; any
    // thread.
    void stopAccepting();

signals:
    // Every worker has stopped after stopAll.
    void finished();

public slots:
    void reconfigureWorkers();
    void stopAll();
    void removeStoped();
    void processEvents();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    using WorkerPtr = std::shared_ptr<Hl7HostWorker>;

    WorkerPtr createWorker(const Hl7HostSettings& host);
    // Asks a worker whose host was removed or changed to stop, keeping it until it reports.
    void stopReplaced(const WorkerPtr& worker);
    // The running thread of the host; a thread that has ended is replaced.
    QThread* threadFor(int hostId);
    // Ends the host's thread; its workers are deleted as it ends. The thread object is kept until
    // it has finished, then deleted here (by the next retire or by the destructor).
    void retireThread(int hostId);
    void deleteFinishedRetiredThreads();
    bool hasWorkerOf(int hostId) const;
    static void post(const WorkerPtr& worker, int type);

    Options m_options;
    std::vector<WorkerPtr> m_workers;
    std::vector<WorkerPtr> m_stoppingWorkers;
    std::map<int, QThread*> m_threads;
    std::vector<QThread*> m_retiredThreads;
    std::mutex m_mutex;
    int m_timerId = 0;
};
