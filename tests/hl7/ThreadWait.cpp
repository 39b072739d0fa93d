/*
 * Puts into words what a thread is blocked on, from what the kernel shows under /proc.
 * ThreadWait::of() reads the thread's current system call; for a poll, polling() fetches the
 * polled descriptors from memory, matches them by inode to rows of the TCP tables and looks up the
 * row of the other end. Nothing is kept between calls, and the reads happen one after another, so
 * their results may stem from slightly different moments.
 */
#include "ThreadWait.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// A file that can't be opened, such as that of a thread already gone, reads as empty: of() then
// reports the place as unknown, and tcpSockets() finds no rows.
QString readProc(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

// One line of /proc/net/tcp: the ports of its ends and the bytes queued at this end.
struct TcpSocket {
    quint16 localPort = 0;
    quint16 remotePort = 0;
    qint64 unsent = 0;
    qint64 unread = 0;
    QString inode;
};

quint16 portOf(const QString& address)
{
    // The port is hexadecimal after the colon: "0100007F:1F42" gives 8002. IPv6 addresses stand
    // there as plain hex digits without colons, so the same split fits both tables.
    return quint16(address.section(QLatin1Char(':'), 1).toUInt(nullptr, 16));
}

std::vector<TcpSocket> tcpSockets()
{
    std::vector<TcpSocket> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QStringList lines = readProc(QString::fromLatin1(table)).split(QLatin1Char('\n'));
        // The first line holds the column titles.
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList fields = lines.at(i).simplified().split(QLatin1Char(' '));
            if (fields.size() < 10)
                continue;
            TcpSocket socket;
            socket.localPort = portOf(fields.at(1));
            socket.remotePort = portOf(fields.at(2));
            // Both queues share one field, in hexadecimal, the sending one first:
            // "00000010:00000200" means 16 bytes unsent and 512 unread.
            socket.unsent = fields.at(4).section(QLatin1Char(':'), 0, 0).toLongLong(nullptr, 16);
            socket.unread = fields.at(4).section(QLatin1Char(':'), 1).toLongLong(nullptr, 16);
            socket.inode = fields.at(9);
            sockets.push_back(socket);
        }
    }
    return sockets;
}

// The descriptors the thread polls, read from its own memory through /proc (a thread that returned
// from the call meanwhile gives what its stack holds now, which the checks below reject).
std::vector<int> polledDescriptors(quintptr fds, quint64 count)
{
    // The count comes from another thread's call and may be stale, so the cap also keeps a wild
    // value from asking for a huge buffer.
    std::vector<pollfd> polled(std::min<quint64>(count, 8));
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        return {};
    // Reading through the file turns an address no longer mapped into an error or a short read,
    // where following the pointer would crash the process.
    const ssize_t bytes = ::pread(mem, polled.data(), polled.size() * sizeof(pollfd), off_t(fds));
    ::close(mem);
    std::vector<int> descriptors;
    // A failed read gives -1, which would become a huge size_t, hence the test of bytes first.
    // After a short read only whole entries count: 20 bytes hold two of 8.
    for (size_t i = 0; bytes > 0 && i < size_t(bytes) / sizeof(pollfd); ++i)
        descriptors.push_back(polled[i].fd);
    return descriptors;
}

std::optional<TcpSocket> tcpSocketOf(int descriptor, const std::vector<TcpSocket>& sockets)
{
    char link[64] = {};
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
    // readlink() writes no terminating zero; the zeroed buffer and the byte held back supply it.
    if (::readlink(path.constData(), link, sizeof link - 1) <= 0 || qstrncmp(link, "socket:[", 8) != 0)
        return std::nullopt;
    // "socket:[12345]" without its first 8 characters and its last one leaves "12345", the form in
    // which the table gives the inode.
    const QString inode = QString::fromLatin1(link + 8).chopped(1);
    for (const TcpSocket& socket : sockets) {
        if (socket.inode == inode)
            return socket;
    }
    return std::nullopt;
}

// The other end of a loopback connection, when it is a socket of this machine.
std::optional<TcpSocket> peerOf(const TcpSocket& own, const std::vector<TcpSocket>& sockets)
{
    for (const TcpSocket& socket : sockets) {
        // The two ends of a connection have their ports swapped: 50000 to 5432 here is 5432 to
        // 50000 there.
        if (socket.localPort == own.remotePort && socket.remotePort == own.localPort)
            return socket;
    }
    return std::nullopt;
}

ThreadWait polling(quintptr fds, quint64 count)
{
    const std::vector<TcpSocket> sockets = tcpSockets();
    // Descriptors that aren't TCP sockets are passed over, and the first that is one decides the
    // answer.
    for (const int descriptor : polledDescriptors(fds, count)) {
        const std::optional<TcpSocket> own = tcpSocketOf(descriptor, sockets);
        if (!own)
            continue;
        const std::optional<TcpSocket> peer = peerOf(*own, sockets);
        ThreadWait wait;
        wait.peerPort = own->remotePort;
        // Sent bytes may still be queued here or already lie in the peer's queue: 100 unsent and
        // 400 unread there make 500. Without a row for the peer, only those queued here count.
        wait.unreadAtPeer = own->unsent + (peer ? peer->unread : 0);
        wait.text = QStringLiteral("in poll on its connection to port %1: %2 bytes it sent unread there, %3 bytes "
                                   "of the answer unread here")
                        .arg(own->remotePort)
                        .arg(wait.unreadAtPeer)
                        .arg(own->unread);
        return wait;
    }
    return {QStringLiteral("in poll, on no TCP connection")};
}

QString callName(long number)
{
    switch (number) {
    case SYS_futex:
        return QStringLiteral("waiting on a lock or a condition (futex)");
    case SYS_clock_nanosleep:
    case SYS_nanosleep:
        return QStringLiteral("sleeping");
    case SYS_connect:
        return QStringLiteral("connecting");
    default:
        return QStringLiteral("in system call %1").arg(number);
    }
}

// Some architectures, arm64 among them, have only ppoll. Both calls take the descriptor array and
// its length as their first two arguments, which of() relies on.
bool isPoll(long number)
{
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

}  // namespace

ThreadWait ThreadWait::of(pid_t thread)
{
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(thread);
    // The file holds the call's number in decimal, then its arguments in hexadecimal, or the
    // single word "running" when the thread isn't blocked.
    const QStringList call = readProc(task + QStringLiteral("syscall")).split(QLatin1Char(' '));
    if (call.value(0) == QLatin1String("running"))
        return {QStringLiteral("runnable, waiting for a core")};
    bool known = false;
    const long number = call.value(0).toLong(&known);
    if (!known)
        return {QStringLiteral("where, unknown (%1)").arg(call.value(0))};
    if (!isPoll(number))
        return {callName(number)};
    return polling(call.value(1).toULongLong(nullptr, 16), call.value(2).toULongLong(nullptr, 16));
}

pid_t ThreadWait::currentThread()
{
    return pid_t(::syscall(SYS_gettid));
}
