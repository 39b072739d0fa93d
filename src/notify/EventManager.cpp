/*
 * Runs delivery on one worker thread and the removal of old events on the global thread pool. A
 * check either starts the worker or leaves a running one a reload request, so passes do not
 * overlap. The interval and start of the other timer are left to the user of
 * outdatedEventsTimer().
 */
#include "notify/EventManager.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "notify/EventDAO.h"
#include "notify/ProcessEventsThread.h"
#include "settings/EventsSettings.h"

#include <QThreadPool>
#include <QtConcurrent>

EventManager::EventManager()
    : m_checkIntervalMs(EventsSettings::instance()->checkInterval() * 1000),
      m_thread(new ProcessEventsThread(EventsSettings::instance()->attemptsProcessEvent(), this))
{
    connect(&m_outdatedEventsTimer, &QTimer::timeout, this, &EventManager::removeOutdatedEventsAsync);
    connect(&m_checkTimer, &QTimer::timeout, this, &EventManager::onCheckTimer);
}

EventManager::~EventManager()
{
    // The timers stop first, so that no tick restarts the thread; destroying a QThread that still
    // runs would abort the process.
    m_outdatedEventsTimer.stop();
    m_checkTimer.stop();
    m_thread->requestStop();
    m_thread->wait();
}

void EventManager::processEvents()
{
    onCheckTimer();
    m_checkTimer.start(m_checkIntervalMs);
}

void EventManager::onCheckTimer()
{
    if (m_thread->isRunning())
        m_thread->requestReload();
    else
        m_thread->start(QThread::InheritPriority);
}

void EventManager::removeOutdatedEventsAsync()
{
    QtConcurrent::run(QThreadPool::globalInstance(), [] {
        SqlConnection connection;
        const DbStatus removed = TransactionRetry::run(connection, EventDAO::removeOutdated);
        if (!removed)
            logWarn(LogModuleTag::Notifications) << "Outdated events were not removed: " << removed.error().text();
    });
}
