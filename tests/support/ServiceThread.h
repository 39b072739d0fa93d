#pragma once

#include <QObject>
#include <QThread>

// A thread with an event loop of its own for a service under test, so that the test may block on
// its clients. Work handed to run() is done there while the caller waits.
class ServiceThread {
public:
    ServiceThread();
    ~ServiceThread();
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    template <typename Work>
    void run(Work work)
    {
        QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject* m_context;
};
