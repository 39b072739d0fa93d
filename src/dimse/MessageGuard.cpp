#include "dimse/MessageGuard.h"

#include "core/HeapTrimmer.h"
#include "dimse/ConnectionLog.h"
#include "dimse/SocketOptions.h"
#include "settings/ServicesSettings.h"

#include <QDeadlineTimer>
#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace Dicom {

namespace {

std::atomic<uint64_t>& dataSetBound()
{
    static std::atomic<uint64_t> bound{uint64_t(ServicesSettings::defaultMaxInMemoryDataSetSize) * 1024};
    return bound;
}

// The peer's address and port; none for a socket without a peer.
std::optional<std::pair<QString, quint16>> peerAddressOf(DcmNativeSocketType socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    const quint16 port = address.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return std::make_pair(host.toString(), port);
}

QString peerOf(DcmNativeSocketType socket)
{
    const auto peer = peerAddressOf(socket);
    return peer ? QStringLiteral("%1:%2").arg(peer->first).arg(peer->second) : QStringLiteral("an unknown peer");
}

std::string hostOf(DcmNativeSocketType socket)
{
    const auto peer = peerAddressOf(socket);
    return peer ? peer->first.toStdString() : std::string();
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
    trimIfDue();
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

// A read refused fails every later read too: DCMTK's abort reads on until the connection ends,
// and would wait for a place again.
bool MessageGuard::received(const void* bytes, size_t length)
{
    if (m_refused)
        return false;
    if (!m_inspector.received(bytes, length)) {
        // Only the read that found the bound tells it; DCMTK's later reads fail quietly.
        warnRefused();
        m_refused = true;
        releasePlace();
        return false;
    }
    if (!m_inspector.holdsLargeDataSet()) {
        releasePlace();
        // The next command came: the handler has freed the data set.
        trimIfDue();
        return true;
    }
    const bool placed = m_placeHeld || takePlace();
    m_refused = !placed || !keepsPlace(length);
    return !m_refused;
}

// The handler frees the data set once its answer is sent, so its memory goes back later (waiting()).
// Until then the answer's bytes go at its peer's pace; once given up, the socket's end fails the
// write.
void MessageGuard::sent(const void* bytes, size_t length)
{
    m_inspector.sent(bytes, length);
    if (!m_placeHeld)
        return;
    if (m_inspector.holdsLargeDataSet())
        keepsPlace(length);
    else
        releasePlace();
}

void MessageGuard::waiting()
{
    trimIfDue();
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
    LargeDataSetPlaces& places = LargeDataSetPlaces::process();
    m_place = places.arrive(hostOf(m_socket), int(m_socket), peerOf(m_socket).toStdString());
    const int readTimeout = readTimeoutSeconds(m_socket);
    const int waitSeconds = readTimeout > 0 ? readTimeout : placeWaitSeconds;
    const QDeadlineTimer deadline(std::chrono::seconds{waitSeconds});
    // In slices: a stop (or the peer) ending the connection's reading ends the wait too.
    while (true) {
        if (places.take(m_place, std::chrono::milliseconds{placeWaitSliceMs})) {
            m_placeHeld = true;
            return true;
        }
        if (readingEnded(m_socket))
            break;
        if (deadline.hasExpired()) {
            static ThrottledCount noPlace;
            logThrottled(noPlace,
                         QStringLiteral("DICOM peer %1: association aborted: its data set of more than %2 bytes "
                                        "waited %3 s for one of the %4 places of large data sets")
                             .arg(peerOf(m_socket))
                             .arg(largeDataSetBytes)
                             .arg(waitSeconds)
                             .arg(largePlaces));
            break;
        }
    }
    places.leave(m_place);
    m_place = 0;
    return false;
}

bool MessageGuard::keepsPlace(size_t length)
{
    const auto turn = m_inspector.peersTurn() ? LargeDataSetPlaces::Turn::Peer : LargeDataSetPlaces::Turn::Server;
    return LargeDataSetPlaces::process().moved(m_place, length, turn);
}

void MessageGuard::releasePlace()
{
    if (!m_placeHeld)
        return;
    m_placeHeld = false;
    LargeDataSetPlaces::process().leave(m_place);
    m_place = 0;
    m_trimDue = true;
}

// The data set was freed on this association's thread: the allocator would keep its pages for the
// thread's next use, and the next large one would come on another thread. The trim covers every
// thread's arena.
void MessageGuard::trimIfDue()
{
    if (!m_trimDue)
        return;
    m_trimDue = false;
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
