/*
 * Turns a MessageInspector's verdict on the peer's bytes into a failed read and a throttled
 * warning. Bytes read go through received() or pass(), bytes written through sent(), and the
 * inspector needs both directions. The data set limit is one value for the process, copied into an
 * inspector when its guard is made, so a new limit reaches only guards made later.
 */
#include "dimse/MessageGuard.h"

#include "dimse/ConnectionLog.h"
#include "dimse/PeerSocket.h"
#include "settings/ServicesSettings.h"

#include <atomic>
#include <cerrno>

namespace Dicom {

namespace {

std::atomic<uint64_t>& dataSetBound()
{
    // The setting counts units of 1024 bytes; it is widened to 64 bits before the multiplication,
    // so a large one can't overflow an int.
    static std::atomic<uint64_t> bound{uint64_t(ServicesSettings::defaultMaxInMemoryDataSetSize) * 1024};
    return bound;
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
        // A structural fault has no bound to compare with, so its own text stands in place of the
        // numbers.
        return QString::fromStdString(DataSetStructure::faultText(inspector.structureFault()));
    case MessageInspector::Refusal::None:
        break;
    }
    return QString();
}

ThrottledCount& refusedCount(MessageInspector::Refusal refusal)
{
    // Static, so the counts are shared by every connection, and separate, so a run of one kind of
    // refusal does not silence the warning about another.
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

// The limits are matched by position with MessageInspector::Limits, whose members share one type:
// a swap here would compile unnoticed.
MessageGuard::MessageGuard(DcmNativeSocketType socket)
    : m_socket(socket), m_inspector({pduBytes, commandBytes, dataSetLimit(), parsedDataSetLimit()})
{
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
    // Follows the data set limit: a limit of 10 MiB allows 80 MiB parsed.
    return dataSetBound() * parsedDataSetFactor;
}

// A read refused fails every later read too: DCMTK's abort reads on until the connection ends.
bool MessageGuard::received(const void* bytes, size_t length)
{
    if (m_refused)
        return false;
    if (m_inspector.received(bytes, length))
        return true;
    // Only the read that found the bound tells it; DCMTK's later reads fail quietly.
    warnRefused();
    m_refused = true;
    return false;
}

void MessageGuard::sent(const void* bytes, size_t length)
{
    m_inspector.sent(bytes, length);
}

ssize_t MessageGuard::pass(const void* bytes, ssize_t count)
{
    // End of stream (0) and a failed read (-1) go back as they are, errno included; converted to
    // size_t, -1 would become an enormous length.
    if (count <= 0 || received(bytes, size_t(count)))
        return count;
    // Not EINTR, on which DCMTK would read again.
    errno = ECONNABORTED;
    return -1;
}

void MessageGuard::warnRefused() const
{
    const MessageInspector::Refusal refusal = m_inspector.refusal();
    logThrottled(refusedCount(refusal),
                 QStringLiteral("DICOM peer %1: association aborted: it sent %2")
                     .arg(PeerSocket::name(m_socket), refusalText(m_inspector)));
}

}
