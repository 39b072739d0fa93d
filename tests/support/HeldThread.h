#pragma once

#include <QString>

#include <sys/types.h>

// One thread of a child process held still (through ptrace) while the rest of that process runs
// on: what a thread left unscheduled on a heavily loaded machine looks like to the others, without
// loading the machine. The thread that held it releases it, at release() or when this goes.
class HeldThread {
public:
    // Holds the thread of the process with that name (Qt names its threads after their class).
    HeldThread(qint64 processId, const QString& threadName);
    ~HeldThread();
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    bool held() const { return m_threadId > 0; }
    // Why the thread is not held.
    const QString& error() const { return m_error; }
    // Lets the thread run on; does nothing when it is not held.
    void release();

private:
    static pid_t findThread(qint64 processId, const QString& threadName);
    bool hold(pid_t threadId);

    pid_t m_threadId = 0;
    QString m_error;
};
