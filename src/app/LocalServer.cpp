/*
 * Holds a Unix stream socket open under the key's path so that connecting to it succeeds. The
 * caller blocks in startListening until run has reported through a semaphore whether the socket
 * listens. From then on run's event loop drives acceptAndClose through a notifier, with a timer
 * that re-enables the notifier after a failed accept.
 */
#include "app/LocalServer.h"

#include "core/logging/LogStream.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int acceptRetryPauseMs = 100;

// Where QLocalSocket looks for a server of that name.
QString socketPath(const QString& key)
{
    return key.startsWith(QLatin1Char('/')) ? key : QDir::tempPath() + QLatin1Char('/') + key;
}

// The listening socket, or -1 with errno kept. The probe found nobody answering, so a socket file
// of that name was left by an instance that did not end cleanly: it is replaced. Instances of
// other users may probe it too.
int listenAt(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name as long as the array is refused too, since the zeroed address must keep a final null
    // byte: on Linux, with 108 bytes, 107 fit.
    if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    ::unlink(name.constData());
    // Non-blocking, so that the accept loop ends with EAGAIN once the queue is empty instead of
    // holding up the event loop and its quit.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0)
        return -1;
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
        && ::chmod(name.constData(), S_IRWXU | S_IRWXG | S_IRWXO) == 0 && ::listen(listening, SOMAXCONN) == 0)
        return listening;
    // Closing may overwrite errno, which the caller reports.
    const int failure = errno;
    ::close(listening);
    errno = failure;
    return -1;
}

}  // namespace

LocalServer::LocalServer(const QString& key, QObject* parent) : QThread(parent), m_key(key)
{
}

LocalServer::~LocalServer()
{
    quit();
    // The thread uses members of this object, so it must end before they are destroyed.
    wait();
}

bool LocalServer::startListening()
{
    start(QThread::InheritPriority);
    m_decided.acquire();
    return m_listening;
}

void LocalServer::run()
{
    const QString path = socketPath(m_key);
    const int listening = listenAt(path);
    const int failure = errno;
    m_listening = listening >= 0;
    if (!m_listening)
        logError() << "LocalServer: cannot listen on " << path << ": "
                   << QString::fromLocal8Bit(std::strerror(failure));
    // Released on failure too, or startListening would block forever; m_listening is set before
    // it.
    m_decided.release();
    if (!m_listening)
        return;
    QSocketNotifier notifier(listening, QSocketNotifier::Read);
    QTimer pause;
    pause.setSingleShot(true);
    pause.setInterval(acceptRetryPauseMs);
    connect(&pause, &QTimer::timeout, &notifier, [&notifier] { notifier.setEnabled(true); });
    // The notifier is the context because it lives in this thread, whereas this object belongs to
    // the thread that created it.
    connect(&notifier, &QSocketNotifier::activated, &notifier,
            [this, listening, &notifier, &pause] { acceptAndClose(listening, notifier, pause); });
    exec();
    notifier.setEnabled(false);
    ::close(listening);
    QFile::remove(path);
}

void LocalServer::acceptAndClose(int listening, QSocketNotifier& notifier, QTimer& pause)
{
    for (;;) {
        const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            ::close(connection);
            continue;
        }
        const int failure = errno;
        if (failure == EINTR || failure == ECONNABORTED)
            continue;
        if (failure == EAGAIN || failure == EWOULDBLOCK)
            return;
        m_acceptFailed.log([error = QString::fromLocal8Bit(std::strerror(failure))](long failures) {
            logWarn() << "LocalServer: " << failures << " connections not accepted yet: " << error;
        });
        // The waiting connection keeps the socket readable, so an enabled notifier would fire
        // again at once and spin.
        notifier.setEnabled(false);
        pause.start();
        return;
    }
}
