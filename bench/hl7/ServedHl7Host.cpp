/*
 * Runs an Hl7HostWorker on a thread of its own. The constructor picks a port, starts the thread,
 * moves the worker there and blocks until its start has run, so connect can be called as soon as
 * the object exists. The destructor deletes the worker on that same thread before ending it.
 */
#include "ServedHl7Host.h"

#include "hl7/net/Hl7HostWorker.h"

#include <QTcpServer>
#include <QTextStream>

namespace {

// Chosen once the benchmark's database connections are open: they take ports of their own.
quint16 freePort()
{
    QTcpServer probe;
    // Port 0 makes the system assign an unused one.
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

}  // namespace

Hl7HostSettings ServedHl7Host::settings()
{
    Hl7HostSettings host;
    host.id = 1;
    host.enabled = true;
    host.externalClientsIdentificators = QStringList{QStringLiteral("HIS")};
    host.hl7Version = QStringLiteral("2.5.1");
    host.ConnectionType = Hl7HostSettings::TcpServer;
    host.inOmg = host.outOmg = true;
    return host;
}

ServedHl7Host::ServedHl7Host(Hl7HostSettings host) : m_host(std::move(host))
{
    m_host.port = freePort();
    m_thread.start();
    m_worker = new Hl7HostWorker(m_host);
    m_worker->moveToThread(&m_thread);
    QMetaObject::invokeMethod(m_worker, &Hl7HostWorker::start, Qt::BlockingQueuedConnection);
}

ServedHl7Host::~ServedHl7Host()
{
    Hl7HostWorker* worker = m_worker;
    // This needs the thread's event loop, so it comes before quit.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool ServedHl7Host::connect(QTcpSocket& socket) const
{
    socket.connectToHost(QHostAddress::LocalHost, m_host.port);
    if (socket.waitForConnected(10000))
        return true;
    QTextStream(stdout) << "Cannot connect to the HL7 host on port " << m_host.port << "\n";
    return false;
}
