#include "dimse/MessageGuard.h"

#include "core/HeapTrimmer.h"
#include "dimse/ConnectionLog.h"
#include "dimse/SocketOptions.h"
#include "settings/ServicesSettings.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSemaphore>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>

namespace Dicom {

namespace {

std::atomic<uint64_t>& dataSetBound()
{
    static std::atomic<uint64_t> bound{uint64_t(ServicesSettings::defaultMaxInMemoryDataSetSize) * 1024};
    return bound;
}

QSemaphore& largeDataSetPlaces()
{
    static QSemaphore places(MessageGuard::largePlaces);
    return places;
}

QString peerOf(DcmNativeSocketType socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QStringLiteral("an unknown peer");
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    const quint16 port = address.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}

// Whether the socket's reading has ended: the peer closed, or a stop shut it down.
bool readingEnded(DcmNativeSocketType socket)
{
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

QString refusalText(const MessageInspector& inspector)
{
    const QString reached = QString::number(inspector.refusedExtent());
    switch (inspector.refusal()) {
    case MessageInspector::Refusal::Pdu:
        return QStringLiteral("a PDU of %1 bytes, more than %2").arg(reached).arg(MessageGuard::pduBytes);
    case MessageInspector::Refusal::Command:
        return QStringLiteral("a command set reaching %1 bytes, more than %2")
            .arg(reached)
            .arg(MessageGuard::commandBytes);
    case MessageInspector::Refusal::DataSet:
        return QStringLiteral("a data set reaching %1 bytes, more than %2")
            .arg(reached)
            .arg(MessageGuard::dataSetLimit());
    case MessageInspector::Refusal::ParsedDataSet:
        return QStringLiteral("a data set that would take %1 bytes parsed, more than %2")
            .arg(reached)
            .arg(MessageGuard::parsedDataSetLimit());
    case MessageInspector::Refusal::Structure:
        return QString::fromStdString(DataSetStructure::faultText(inspector.structureFault()));
    case MessageInspector::Refusal::None:
        break;
    }
    return QString();
}

ThrottledCount& refusedCount(MessageInspector::Refusal refusal)
{
    static ThrottledCount pdus, commands, dataSets, parsedDataSets, structures;
    switch (refusal) {
    case MessageInspector::Refusal::Pdu:
        return pdus;
    case MessageInspector::Refusal::Command:
        return commands;
    case MessageInspector::Refusal::DataSet:
        return dataSets;
    case MessageInspector::Refusal::ParsedDataSet:
        return parsedDataSets;
    default:
        return structures;
    }
}

}  // namespace

MessageGuard::MessageGuard(DcmNativeSocketType socket)
    : m_socket(socket), m_inspector({pduBytes, commandBytes, dataSetLimit(), parsedDataSetLimit(), largeDataSetBytes})
{
}

MessageGuard::~MessageGuard()
{
    releasePlace();
}

void MessageGuard::setDataSetLimit(uint64_t bytes)
{
    dataSetBound() = bytes;
}

uint64_t MessageGuard::dataSetLimit()
{
    return dataSetBound();
}

uint64_t MessageGuard::parsedDataSetLimit()
{
    return dataSetBound() * parsedDataSetFactor;
}

bool MessageGuard::received(const void* bytes, size_t length)
{
    if (!m_inspector.received(bytes, length)) {
        // Only the read that found the bound tells it; DCMTK's later reads fail quietly.
        if (!m_warned)
            warnRefused();
        m_warned = true;
        releasePlace();
        return false;
    }
    if (!m_inspector.holdsLargeDataSet()) {
        releasePlace();
        return true;
    }
    return m_placeHeld || takePlace();
}

ssize_t MessageGuard::pass(const void* bytes, ssize_t count)
{
    if (count <= 0 || received(bytes, size_t(count)))
        return count;
    // Not EINTR, on which DCMTK would read again.
    errno = ECONNABORTED;
    return -1;
}

bool MessageGuard::takePlace()
{
    const int readTimeout = readTimeoutSeconds(m_socket);
    const int waitSeconds = readTimeout > 0 ? readTimeout : placeWaitSeconds;
    const QDeadlineTimer deadline(std::chrono::seconds{waitSeconds});
    // In slices: a stop (or the peer) ending the connection's reading ends the wait too.
    while (!largeDataSetPlaces().tryAcquire(1, placeWaitSliceMs)) {
        if (readingEnded(m_socket))
            return false;
        if (deadline.hasExpired()) {
            static ThrottledCount noPlace;
            logThrottled(noPlace,
                         QStringLiteral("DICOM peer %1: association aborted: its data set of more than %2 bytes "
                                        "waited %3 s for one of the %4 places of large data sets")
                             .arg(peerOf(m_socket))
                             .arg(largeDataSetBytes)
                             .arg(waitSeconds)
                             .arg(largePlaces));
            return false;
        }
    }
    m_placeHeld = true;
    return true;
}

void MessageGuard::releasePlace()
{
    if (!m_placeHeld)
        return;
    m_placeHeld = false;
    largeDataSetPlaces().release();
    // The data set was freed on this association's thread: the allocator would keep its pages
    // for the thread's next use, and the next large one would come on another thread.
    HeapTrimmer::trimIfAbove(HeapTrimmer::thresholdBytes);
}

void MessageGuard::warnRefused() const
{
    const MessageInspector::Refusal refusal = m_inspector.refusal();
    logThrottled(refusedCount(refusal),
                 QStringLiteral("DICOM peer %1: association aborted: it sent %2")
                     .arg(peerOf(m_socket), refusalText(m_inspector)));
}

}
