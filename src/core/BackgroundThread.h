#pragma once

#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class QObject;
class QTimer;

// Background work, one way: a worker object moved onto a thread of its own, so that its periodic
// pass, its queued slots and the timer behind them run there and a long pass never holds up the
// thread that started it. The worker is not owned: it comes back to the thread that stops it,
// where it can be started again or deleted. Start and stop come from the worker's owner, never
// from the worker's own thread; the owner stops the thread before the worker goes.
class BackgroundThread {
public:
    // What the thread runs for the worker: once as it starts, then every intervalMs (no pass
    // below 1). A pass that throws is logged and the next one still comes.
    struct Schedule {
        std::function<void()> atStart;
        int intervalMs = 0;
        std::function<void()> pass;
    };

    // The name goes into the thread's name and its log lines.
    BackgroundThread(QObject& worker, const QString& name);
    ~BackgroundThread();
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    // Moves the worker onto the thread and starts it; nothing while it runs.
    void start(Schedule schedule);
    // Ends the timer, runs `last` on the worker's thread after whatever it is doing, gives the
    // worker back to the calling thread and waits for the thread to end; nothing when it is not
    // running. Once the process's stop began, it waits no longer than the stop's grace: a thread
    // still busy then is left running (ProcessStop), and its owner must not delete it.
    void stop(const std::function<void()>& last = {});
    bool isRunning() const;

private:
    // On the worker's thread, as it starts.
    void begin();
    void guard(const char* step, const std::function<void()>& work) const;

    QObject& m_worker;
    const QString m_name;
    QThread m_thread;
    Schedule m_schedule;
    // Made, run and deleted on the worker's thread.
    std::unique_ptr<QTimer> m_timer;
};
