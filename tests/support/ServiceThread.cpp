/*
 * Gives queued work a target object on a running thread, and deletes it before joining that
 * thread.
 */
#include "support/ServiceThread.h"

ServiceThread::ServiceThread() : m_context(new QObject)
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

ServiceThread::~ServiceThread()
{
    QMetaObject::invokeMethod(m_context, &QObject::deleteLater);
    m_thread.quit();
    m_thread.wait();
}
