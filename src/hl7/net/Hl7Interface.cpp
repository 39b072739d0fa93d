#include "hl7/net/Hl7Interface.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/SqlConnection.h"
#include "hl7/net/Hl7EventWriters.h"
#include "settings/HL7Settings.h"

#include <condition_variable>
#include <mutex>

namespace {

// Whether HL7 orders may exist; so they may when the question fails.
bool hl7AnyOrderStored()
{
    SqlConnection connection;
    const DbResult<bool> any = Hl7DAO::anyOrder(connection);
    if (any.isFailure())
        logWarn(LogModuleTag::Hl7) << "Cannot tell whether HL7 orders are stored: " << any.error().text();
    return any.valueOr(true);
}

}  // namespace

Hl7Interface::Hl7Interface(const Hl7v2Manager::Options& options) : m_manager(new Hl7v2Manager(options))
{
    setHl7OrdersPresent(hl7AnyOrderStored());
    m_thread.setObjectName(QStringLiteral("HL7v2"));
    m_manager->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::started, m_manager, &Hl7v2Manager::reconfigureWorkers, Qt::QueuedConnection);
    QObject::connect(HL7Settings::instance(), &BaseSettings::changed, m_manager, &Hl7v2Manager::reconfigureWorkers,
                     Qt::QueuedConnection);
    m_thread.start();
}

Hl7Interface::~Hl7Interface()
{
    stop();
}

void Hl7Interface::stopAccepting()
{
    if (m_manager)
        m_manager->stopAccepting();
}

void Hl7Interface::stop(int waitMs)
{
    if (!m_manager)
        return;
    std::mutex mutex;
    std::condition_variable stopped;
    bool finished = false;
    const QMetaObject::Connection reported = QObject::connect(
        m_manager, &Hl7v2Manager::finished, m_manager,
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            stopped.notify_all();
        },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(m_manager, &Hl7v2Manager::stopAll, Qt::QueuedConnection);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!stopped.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return finished; }))
            logWarn(LogModuleTag::Hl7) << "HL7 hosts did not report their stop in time; ending them";
    }
    QObject::disconnect(reported);
    Hl7v2Manager* manager = m_manager;
    m_manager = nullptr;
    QMetaObject::invokeMethod(
        manager, [manager] { delete manager; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}
