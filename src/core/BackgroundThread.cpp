/*
 * Runs a worker's start step, timed passes and last step on one thread, each guarded so that an
 * exception ends in the log and not in Qt's event loop. start() moves the worker over, and the
 * thread's started signal leads to begin(), which sets up the timer. stop() queues the way back
 * behind the worker's current step, then waits.
 */
#include "core/BackgroundThread.h"

#include "core/Guarded.h"
#include "core/ProcessStop.h"
#include "core/logging/LogStream.h"

#include <QDeadlineTimer>
#include <QTimer>

BackgroundThread::BackgroundThread(QObject& worker, const QString& name) : m_worker(worker), m_name(name)
{
    m_thread.setObjectName(name);
    // Emitted on the new thread, where the worker then lives: a direct call there, before the
    // thread's event loop runs.
    QObject::connect(&m_thread, &QThread::started, &m_worker, [this] { begin(); });
}

BackgroundThread::~BackgroundThread()
{
    stop();
}

void BackgroundThread::start(Schedule schedule)
{
    if (m_thread.isRunning())
        return;
    // Set before the thread starts, as begin() reads it there without a lock.
    m_schedule = std::move(schedule);
    m_worker.moveToThread(&m_thread);
    m_thread.start();
}

void BackgroundThread::begin()
{
    if (m_schedule.atStart)
        guard("start", m_schedule.atStart);
    if (m_schedule.intervalMs < 1 || !m_schedule.pass)
        return;
    // A QTimer belongs to the thread that makes it, so it can't be made in start().
    m_timer = std::make_unique<QTimer>();
    QObject::connect(m_timer.get(), &QTimer::timeout, &m_worker, [this] { guard("pass", m_schedule.pass); });
    m_timer->start(m_schedule.intervalMs);
}

void BackgroundThread::stop(const std::function<void()>& last)
{
    if (!m_thread.isRunning())
        return;
    QThread* const caller = QThread::currentThread();
    QMetaObject::invokeMethod(
        &m_worker,
        [this, caller, last] {
            m_timer.reset();
            if (last)
                guard("stop", last);
            // Qt lets an object be moved away only from the thread it lives on, so this must
            // happen here, before the event loop quits.
            m_worker.moveToThread(caller);
            m_thread.quit();
        },
        Qt::QueuedConnection);
    // Once the process's stop began, a pass still running after its grace is left to the
    // process's end, with its worker.
    const int waitLeftMs = ProcessStop::waitLeftMs();
    // A negative value means no limit on the wait.
    if (m_thread.wait(waitLeftMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(waitLeftMs)))
        return;
    logWarn() << "The thread " << m_thread.objectName() << " is still busy after the stop; left to the process's end";
    ProcessStop::leaveRunning(1);
}

bool BackgroundThread::isRunning() const
{
    return m_thread.isRunning();
}

void BackgroundThread::guard(const char* step, const std::function<void()>& work) const
{
    runGuarded(work, [this, step](const Escaped& escaped) {
        logError(LogModuleTag::ServerCore) << m_name << ": " << step << " failed: " << escaped.what();
    });
}
