#include "dimse/IncomingAssociation.h"

#include "dimse/SocketHandOver.h"

#include "dcmtk/dcmnet/dul.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <utility>

namespace Dicom {

const OFConditionConst IncomingAssociation::withoutRequest
    = {OFM_dcmnet, 0x0501, OF_error, "the connection ended without an association request"};

IncomingAssociation::~IncomingAssociation()
{
    close();
}

IncomingAssociation::IncomingAssociation(IncomingAssociation&& other) noexcept
    : m_association(std::exchange(other.m_association, nullptr)),
      m_open(std::exchange(other.m_open, false)),
      m_aborted(std::exchange(other.m_aborted, false)),
      m_socket(std::exchange(other.m_socket, -1)),
      m_answered(std::exchange(other.m_answered, nullptr)),
      m_linger(std::exchange(other.m_linger, nullptr))
{
}

IncomingAssociation& IncomingAssociation::operator=(IncomingAssociation&& other) noexcept
{
    if (this != &other) {
        close();
        m_association = std::exchange(other.m_association, nullptr);
        m_open = std::exchange(other.m_open, false);
        m_aborted = std::exchange(other.m_aborted, false);
        m_socket = std::exchange(other.m_socket, -1);
        m_answered = std::exchange(other.m_answered, nullptr);
        m_linger = std::exchange(other.m_linger, nullptr);
    }
    return *this;
}

OFCondition IncomingAssociation::receive(T_ASC_Network* network, int socket, long maxReceivePduSize, bool secure,
                                         int timeoutSeconds)
{
    close();
    // DCMTK hands back a copy of the A-ASSOCIATE-RQ it read, and nothing when none came.
    void* request = nullptr;
    unsigned long requestLength = 0;
    // DCMTK may have allocated the association even when the receive fails; it is ours either way.
    OFCondition condition = SocketHandOver::receive(socket, [&] {
        return ASC_receiveAssociation(network, &m_association, maxReceivePduSize, &request, &requestLength,
                                      secure ? OFTrue : OFFalse, DUL_NOBLOCK, timeoutSeconds);
    });
    const bool requested = request != nullptr;
    delete[] static_cast<char*>(request);
    if (condition.good() && !requested)
        condition = withoutRequest;
    m_open = condition.good();
    // A request that failed never became an association, so the peer is owed no time to close:
    // waiting for it would hold the listener, and with it every other peer.
    if (condition.bad())
        destroy(0);
    return condition;
}

bool IncomingAssociation::isConnected() const
{
    return m_association != nullptr && DUL_getTransportConnection(m_association->DULassociation) != nullptr;
}

OFCondition IncomingAssociation::reject(const T_ASC_RejectParameters& parameters)
{
    m_open = false;
    return answered(ASC_rejectAssociation(m_association, &parameters));
}

OFCondition IncomingAssociation::acknowledge()
{
    return answered(ASC_acknowledgeAssociation(m_association));
}

OFCondition IncomingAssociation::answered(const OFCondition& condition)
{
    if (condition.good() && m_answered)
        std::exchange(m_answered, nullptr)();
    return condition;
}

OFCondition IncomingAssociation::acknowledgeRelease()
{
    m_open = false;
    return ASC_acknowledgeRelease(m_association);
}

OFCondition IncomingAssociation::abort()
{
    m_open = false;
    m_aborted = true;
    // After the A-ABORT, DCMTK reads until the peer closes, for up to the network's time-out: a
    // peer that never reads would hold the task that long. Reading ends at once instead.
    if (m_socket >= 0 && isConnected())
        ::shutdown(m_socket, SHUT_RD);
    return ASC_abortAssociation(m_association);
}

void IncomingAssociation::close()
{
    destroy(m_open || m_aborted ? abortGraceSeconds : closeGraceSeconds);
}

void IncomingAssociation::destroy(int dropTimeout)
{
    if (m_association == nullptr)
        return;
    if (m_open)
        abort();
    // Out of descriptors for the duplicate, the connection is closed at once: the process is near
    // its limit, where a held one would be the first to go anyway.
    const int kept = dropTimeout > 0 ? keepForLinger() : -1;
    ASC_dropSCPAssociation(m_association, m_linger ? 0 : dropTimeout);
    ASC_destroyAssociation(&m_association);
    m_association = nullptr;
    m_aborted = false;
    m_socket = -1;
    if (kept >= 0)
        m_linger(kept, std::chrono::seconds(dropTimeout));
}

int IncomingAssociation::keepForLinger() const
{
    if (!m_linger || m_socket < 0 || !isConnected())
        return -1;
    return ::fcntl(m_socket, F_DUPFD_CLOEXEC, 0);
}

}
