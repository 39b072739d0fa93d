#include "app/SingleApplication.h"

#include "app/LocalServer.h"

#include <QLocalSocket>
#include <QSystemSemaphore>

namespace {

int& withHeadlessPlatform(int& argc)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QGuiApplication(withHeadlessPlatform(argc), argv)
{
    if (key.isEmpty()) {
        m_primary = true;
        return;
    }
    decidePrimary(key);
}

SingleApplication::~SingleApplication()
{
    // Its thread is quit and waited for, however long that takes: ending it by force would unwind
    // through Qt and abort the process.
    delete m_localServer;
}

void SingleApplication::decidePrimary(const QString& key)
{
    // Two processes starting together probe and start their listener one after the other.
    QSystemSemaphore semaphore(QString::fromLatin1(semaphoreName), 1, QSystemSemaphore::Open);
    semaphore.acquire();
    {
        QLocalSocket probe;
        probe.connectToServer(key, QIODevice::ReadWrite);
        if (!probe.waitForConnected(probeTimeoutMs)) {
            m_localServer = new LocalServer(key, this);
            m_primary = m_localServer->startListening();
        }
    }
    semaphore.release();
}
