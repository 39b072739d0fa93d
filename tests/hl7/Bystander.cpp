/*
 * Reads a status queue at a fixed interval on a thread of its own while ThreadStalls watches that
 * thread. The timer is made, started and deleted there, since a QTimer belongs to one thread.
 */
#include "Bystander.h"

#include "db/Hl7DAO.h"
#include "db/SqlConnection.h"

#include <QTimer>

Bystander::Bystander(int readIntervalMs)
{
    m_thread.start();
    m_stalls = new ThreadStalls(m_thread);
    QMetaObject::invokeMethod(
        m_stalls,
        [this, readIntervalMs] {
            m_timer = new QTimer;
            QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { readQueue(); });
            m_timer->start(readIntervalMs);
        },
        Qt::BlockingQueuedConnection);
}

Bystander::~Bystander()
{
    // Waiting here ensures that no read still uses this object once the timer is gone.
    QMetaObject::invokeMethod(
        m_stalls, [this] { delete m_timer; }, Qt::BlockingQueuedConnection);
    m_stalls->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

// What it reads does not matter, only how long reading held it up.
void Bystander::readQueue()
{
    SqlConnection connection;
    static_cast<void>(Hl7DAO::selectOutgoing(connection, {QStringLiteral("BYSTANDER")}));
}
