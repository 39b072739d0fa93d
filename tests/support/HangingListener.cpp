#include "support/HangingListener.h"

#include "support/FreePort.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int hangingListenerTrialWaitMs = 300;

// A non-blocking connect; the socket, or -1.
int hangingListenerStartConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = loopbackAddress(port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return fd;
}

// Whether the connect of the socket completed within the wait.
bool hangingListenerConnectedWithin(int fd, int waitMs)
{
    pollfd watched{fd, POLLOUT, 0};
    if (::poll(&watched, 1, waitMs) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof(error);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

HangingListener::HangingListener()
{
    m_port = freeTcpPort();
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(m_port);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(m_listener, 0) != 0)
        return;
    m_hanging = fillQueue();
}

bool HangingListener::fillQueue()
{
    m_queued = hangingListenerStartConnect(m_port);
    if (m_queued < 0 || !hangingListenerConnectedWithin(m_queued, hangingListenerTrialWaitMs))
        return false;
    const int trial = hangingListenerStartConnect(m_port);
    const bool answered = trial >= 0 && hangingListenerConnectedWithin(trial, hangingListenerTrialWaitMs);
    if (trial >= 0)
        ::close(trial);
    return trial >= 0 && !answered;
}

HangingListener::~HangingListener()
{
    if (m_queued >= 0)
        ::close(m_queued);
    if (m_listener >= 0)
        ::close(m_listener);
}

int HangingListener::waitingConnects() const
{
    // Columns of /proc/net/tcp: slot, local address, remote address (hex IP:port), state (02: SYN_SENT).
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote = QByteArray(":") + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
    const QByteArray lines = table.readAll();
    // Only the lines naming the port are split: the table of a machine running many tests holds
    // tens of thousands of lines, and splitting each took seconds in slow builds.
    int waiting = 0;
    for (int at = lines.indexOf(remote); at >= 0; at = lines.indexOf(remote, at)) {
        const int start = lines.lastIndexOf('\n', at) + 1;
        const int end = lines.indexOf('\n', at);
        const int length = end < 0 ? -1 : end - start;
        const QList<QByteArray> columns = lines.mid(start, length).simplified().split(' ');
        if (columns.size() > 3 && columns[2].endsWith(remote) && columns[3] == "02")
            ++waiting;
        if (end < 0)
            break;
        at = end;
    }
    return waiting;
}
