#include "support/FreePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Test programs run in parallel and each may pick a port and bind it only later. A port handed
// out here stays reserved for the rest of this process by a lock that the other test processes
// respect (the lock ends with the process, however it ends).
bool reserve(quint16 port)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/marvessa-test-ports");
    QDir().mkpath(folder);
    const QByteArray path = QStringLiteral("%1/%2").arg(folder).arg(port).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;  // the descriptor stays open while the process lives
    ::close(fd);
    return false;
}

// Without SO_REUSEADDR, unlike QTcpServer: a port whose earlier connections still linger in
// TIME_WAIT counts as taken, since a server that binds without that option would fail on it.
bool bindsWithoutReuse(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Read from the kernel's socket tables rather than probed with a bind of our own: a probe that
// listens on the port, however briefly, makes the service starting on another thread fail.
bool somethingListensOn(quint16 port)
{
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();  // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            constexpr int localAddress = 1;
            constexpr int state = 3;
            if (fields.size() > state && fields[state] == "0A" && fields[localAddress].endsWith(":" + wanted))
                return true;
        }
    }
    return false;
}

}  // namespace

quint16 freeTcpPort()
{
    constexpr int first = 20000;
    constexpr int last = 32000;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(first, last + 1));
        if (bindsWithoutReuse(port) && reserve(port))
            return port;
    }
    throw std::runtime_error("no free TCP port between 20000 and 32000");
}

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool waitUntilPortTaken(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (somethingListensOn(port))
            return true;
        QThread::msleep(5);
    }
    return false;
}
