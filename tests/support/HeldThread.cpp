/*
 * Finds a thread by name under /proc, then seizes and stops it with ptrace so that only this
 * thread stands still. Construction doesn't throw: it ends either with the thread held or with the
 * reason in the error text, so callers check held() before relying on the stop.
 */
#include "support/HeldThread.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/ptrace.h>
#include <sys/wait.h>

HeldThread::HeldThread(qint64 processId, const QString& threadName)
{
    const pid_t threadId = findThread(processId, threadName);
    if (threadId <= 0) {
        m_error = QStringLiteral("process %1 has no thread named %2").arg(processId).arg(threadName);
        return;
    }
    // The id is stored only once the stop is confirmed, so release() never acts on a thread that
    // isn't held.
    if (hold(threadId))
        m_threadId = threadId;
}

HeldThread::~HeldThread()
{
    release();
}

void HeldThread::release()
{
    // Lets the destructor follow an explicit release() without detaching twice.
    if (!held())
        return;
    // A thread that ended while held stays a zombie until its tracer has seen it end.
    if (ptrace(PTRACE_DETACH, m_threadId, nullptr, nullptr) != 0)
        waitpid(m_threadId, nullptr, __WALL | WNOHANG);
    m_threadId = 0;
}

pid_t HeldThread::findThread(qint64 processId, const QString& threadName)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(processId);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        // The kernel ends the name with a newline, hence the trim, and cuts it to 15 characters,
        // so a longer `threadName` matches nothing.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == threadName)
            return static_cast<pid_t>(task.toInt());
    }
    return 0;
}

bool HeldThread::hold(pid_t threadId)
{
    // Seized rather than attached: no SIGSTOP, which would stop the whole process.
    if (ptrace(PTRACE_SEIZE, threadId, nullptr, nullptr) != 0) {
        m_error
            = QStringLiteral("cannot trace thread %1: %2").arg(threadId).arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The interrupt only requests a stop; waitpid blocks until it has happened. __WALL makes the
    // wait cover threads too.
    int status = 0;
    if (ptrace(PTRACE_INTERRUPT, threadId, nullptr, nullptr) == 0 && waitpid(threadId, &status, __WALL) == threadId
        && WIFSTOPPED(status))
        return true;
    m_error = QStringLiteral("cannot stop thread %1").arg(threadId);
    ptrace(PTRACE_DETACH, threadId, nullptr, nullptr);
    return false;
}
