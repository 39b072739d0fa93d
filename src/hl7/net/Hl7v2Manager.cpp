#include "hl7/net/Hl7v2Manager.h"

#include "core/ProcessStop.h"
#include "core/logging/LogStream.h"
#include "hl7/net/Hl7EventPass.h"
#include "hl7/net/Hl7HostWorker.h"
#include "settings/HL7Settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

Hl7v2Manager::Hl7v2Manager(const Options& options) : m_options(options)
{
}

Hl7v2Manager::~Hl7v2Manager()
{
    logTrace(LogModuleTag::Hl7) << Q_FUNC_INFO << " start";
    HL7Settings::instance()->disconnect(this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each worker is deleted on its thread, also as the thread ends, closing its sockets.
        m_workers.clear();
        m_stoppingWorkers.clear();
    }
    for (const auto& [hostId, thread] : m_threads)
        m_retiredThreads.push_back(thread);
    m_threads.clear();
    for (QThread* thread : m_retiredThreads)
        thread->quit();
    const QDeadlineTimer deadline(m_options.threadWaitMs);
    for (QThread* thread : m_retiredThreads) {
        if (thread->wait(deadline)) {
            delete thread;
            continue;
        }
        // Deleting a running thread would end the process.
        logError(LogModuleTag::Hl7) << "HL7 host thread " << thread->objectName()
                                    << " did not end in time; left behind";
        ProcessStop::leaveRunning(1);
    }
    m_retiredThreads.clear();
    logTrace(LogModuleTag::Hl7) << Q_FUNC_INFO << " end";
}

bool Hl7v2Manager::changed(const Hl7HostSettings& current, const Hl7HostSettings& worker)
{
    Hl7HostSettings withSwitch = current;
    withSwitch.enabled = worker.enabled;
    return withSwitch != worker;
}

void Hl7v2Manager::post(const WorkerPtr& worker, int type)
{
    QCoreApplication::postEvent(worker.get(), new QEvent(QEvent::Type(type)));
}

QThread* Hl7v2Manager::threadFor(int hostId)
{
    const auto found = m_threads.find(hostId);
    if (found != m_threads.end() && found->second->isRunning())
        return found->second;
    if (found != m_threads.end()) {
        found->second->wait();
        delete found->second;
    }
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("HL7v2_host%1").arg(hostId));
    thread->start();
    m_threads[hostId] = thread;
    return thread;
}

void Hl7v2Manager::retireThread(int hostId)
{
    const auto found = m_threads.find(hostId);
    if (found == m_threads.end())
        return;
    QThread* thread = found->second;
    m_threads.erase(found);
    thread->quit();
    deleteFinishedRetiredThreads();
    m_retiredThreads.push_back(thread);
}

void Hl7v2Manager::deleteFinishedRetiredThreads()
{
    const auto finished = std::remove_if(m_retiredThreads.begin(), m_retiredThreads.end(), [](QThread* thread) {
        if (!thread->isFinished())
            return false;
        thread->wait();
        delete thread;
        return true;
    });
    m_retiredThreads.erase(finished, m_retiredThreads.end());
}

bool Hl7v2Manager::hasWorkerOf(int hostId) const
{
    const auto sameHost = [hostId](const WorkerPtr& worker) { return worker->host().id == hostId; };
    return std::any_of(m_workers.begin(), m_workers.end(), sameHost)
        || std::any_of(m_stoppingWorkers.begin(), m_stoppingWorkers.end(), sameHost);
}

Hl7v2Manager::WorkerPtr Hl7v2Manager::createWorker(const Hl7HostSettings& host)
{
    WorkerPtr worker(new Hl7HostWorker(host, m_options.worker), [](Hl7HostWorker* w) { w->deleteLater(); });
    worker->moveToThread(threadFor(host.id));
    connect(worker.get(), &Hl7HostWorker::stoped, this, &Hl7v2Manager::removeStoped);
    return worker;
}

void Hl7v2Manager::reconfigureWorkers()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<Hl7HostSettings> hosts = HL7Settings::instance()->hosts();
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        const WorkerPtr worker = *it;
        const int hostId = worker->host().id;
        const auto found = std::find_if(hosts.begin(), hosts.end(),
                                        [hostId](const Hl7HostSettings& host) { return host.id == hostId; });
        const bool active = worker->isActive();
        // A removed or replaced worker is always stopped, also when it seems idle: a start posted
        // to it may not have run yet. Its thread ends once it has reported (removeStoped).
        if (found == hosts.end()) {
            stopReplaced(worker);
            it = m_workers.erase(it);
            continue;
        }
        if (changed(*found, worker->host())) {
            const WorkerPtr fresh = createWorker(*found);
            // The new settings are served only once the old listener and connections are closed.
            if (found->enabled)
                connect(worker.get(), &Hl7HostWorker::stoped, fresh.get(), &Hl7HostWorker::start);
            stopReplaced(worker);
            *it = fresh;
        } else if (found->enabled && !active) {
            post(worker, Hl7HostWorker::startEvent);
        } else if (!found->enabled && active) {
            post(worker, Hl7HostWorker::stopEvent);
        }
        hosts.erase(found);
        ++it;
    }
    for (const Hl7HostSettings& host : hosts) {
        const WorkerPtr worker = createWorker(host);
        if (host.enabled)
            post(worker, Hl7HostWorker::startEvent);
        m_workers.push_back(worker);
    }
    m_timerId = startTimer(m_options.eventsIntervalMs, Qt::CoarseTimer);
}

void Hl7v2Manager::stopReplaced(const WorkerPtr& worker)
{
    m_stoppingWorkers.push_back(worker);
    post(worker, Hl7HostWorker::stopEvent);
}

void Hl7v2Manager::stopAccepting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const WorkerPtr& worker : m_workers)
        worker->stopAccepting();
}

void Hl7v2Manager::stopAll()
{
    logTrace(LogModuleTag::Hl7) << Q_FUNC_INFO << " start";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    for (const WorkerPtr& worker : m_workers) {
        if (!worker->isActive())
            continue;
        m_stoppingWorkers.push_back(worker);
        post(worker, Hl7HostWorker::stopEvent);
    }
    m_workers.clear();
    if (m_stoppingWorkers.empty()) {
        logTrace(LogModuleTag::Hl7) << "emit finished";
        emit finished();
    }
    logTrace(LogModuleTag::Hl7) << Q_FUNC_INFO << " end";
}

void Hl7v2Manager::removeStoped()
{
    const auto* stopped = qobject_cast<const Hl7HostWorker*>(sender());
    if (!stopped)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find_if(m_stoppingWorkers.begin(), m_stoppingWorkers.end(),
                                    [stopped](const WorkerPtr& worker) { return worker.get() == stopped; });
    if (found != m_stoppingWorkers.end()) {
        const int hostId = stopped->host().id;
        m_stoppingWorkers.erase(found);
        if (!hasWorkerOf(hostId))
            retireThread(hostId);
    }
    if (m_stoppingWorkers.empty() && m_workers.empty()) {
        logTrace(LogModuleTag::Hl7) << "emit finished";
        emit finished();
    }
}

void Hl7v2Manager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId)
        return;
    killTimer(m_timerId);
    processEvents();
    m_timerId = startTimer(m_options.eventsIntervalMs, Qt::CoarseTimer);
}

void Hl7v2Manager::processEvents()
{
    std::vector<const Hl7HostWorker*> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const WorkerPtr& worker : m_workers)
            workers.push_back(worker.get());
    }
    Hl7EventPass::run(workers);
}
