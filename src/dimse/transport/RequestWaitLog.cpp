/*
 * Writes the log lines for connections that end, give way or are turned away before their request
 * is read. Each kind of line goes through logThrottled with a member of its own. withoutRequest()
 * sorts an ended connection by its arrival and its kind, passing TLS ones to tlsEnded() and partly
 * sent requests to notWhole(). Some ends stay without a line, such as a plain peer that closed
 * before sending a byte.
 */
#include "dimse/transport/RequestWaitLog.h"

#include "dimse/ConnectionLog.h"

#include "core/FileDescriptors.h"

#include <sys/ioctl.h>

namespace Dicom {

void RequestWaitLog::addressWaitingFull(const std::string& address, int share)
{
    logThrottled(m_closedAddressWaitingFull,
                 serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address),
                             " closed: the address already has ", share,
                             " connections waiting for their association request"));
}

void RequestWaitLog::roomFull(const std::string& address)
{
    logThrottled(m_closedRoomFull,
                 serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address),
                             " closed: the process nears its limit of ", FileDescriptors::limit(), " open files"));
}

void RequestWaitLog::silent(const std::string& address, std::chrono::seconds timeout)
{
    // The caller passes the timeout that ran out, as PortPoller keeps two: the usual one and a
    // shorter default for requests to be refused.
    logThrottled(m_closedSilent,
                 serviceLine(m_serviceName, ": connection from ", QString::fromStdString(address),
                             " closed: no association request within ", qint64(timeout.count()), " s"));
}

void RequestWaitLog::withoutRequest(const ArrivedConnection& connection, const RequestArrival& arrival)
{
    // The order matters: refused and foreign arrivals are marked whole too, so the last branch
    // would leave them untold, and the TLS branch would tell them as a session that ended. A plain
    // peer that closed without a byte also counts as whole, and so gets no line.
    if (arrival.refused)
        logThrottled(m_headRefused,
                     serviceLine(m_serviceName, ": cannot establish the association: the request from ",
                                 QString::fromStdString(connection.address),
                                 " announces a length no request has: refused"));
    else if (arrival.foreign)
        foreign(connection);
    else if (connection.tls != nullptr)
        tlsEnded(connection);
    else if (!arrival.whole)
        notWhole(connection, QStringLiteral("the connection ended halfway through it"));
}

// A peer that ended (a reset, say) after part of its request is told as one whose request failed.
void RequestWaitLog::notWhole(const ArrivedConnection& connection, const QString& halfway)
{
    int unread = 0;
    // The request's bytes are looked for where they lie: decrypted in the session, taken into the
    // buffer, or still on the socket, where FIONREAD counts them without consuming any. A failing
    // ioctl counts as nothing come.
    const bool begun = connection.tls != nullptr ? !connection.tls->decrypted().empty()
        : connection.taken != nullptr            ? !connection.taken->bytes().empty()
                                                 : ::ioctl(connection.socket, FIONREAD, &unread) == 0 && unread > 0;
    if (!begun)
        return;
    logThrottled(m_notWhole,
                 serviceLine(m_serviceName, ": cannot establish the association: the request from ",
                             QString::fromStdString(connection.address), " failed: ", halfway));
}

void RequestWaitLog::gaveWay(const AdmissionRoom::GaveWay& gone, const std::string& newcomer)
{
    if (gone.ended)
        return;
    // The line opens with the holder of the connection that gave way instead of this log's service
    // name, since the ports share the room and the closed connection may be another port's.
    logThrottled(m_closedToMakeRoom,
                 serviceLine(QString::fromStdString(gone.holder), ": connection from ",
                             QString::fromStdString(gone.address), " closed after ", qint64(gone.waited.count()),
                             " ms without an association request, to make room for one from ",
                             QString::fromStdString(newcomer)));
}

void RequestWaitLog::acceptFailed(int error)
{
    logThrottled(m_acceptFailed, serviceLine(m_serviceName, ": cannot accept a connection: ", error));
}

// A TLS peer that closes or fails before its handshake is done, or after it without a word, is
// told too: unlike a port check, it began a session.
void RequestWaitLog::tlsEnded(const ArrivedConnection& connection)
{
    // withoutRequest() has checked that there is a session. The tests follow its course: with the
    // handshake done and 10 bytes of the request decrypted, the first two fail and notWhole()
    // finds the request begun.
    const TlsSession& session = *connection.tls;
    const QString address = QString::fromStdString(connection.address);
    if (!session.handshakeDone())
        logThrottled(m_handshakeFailed,
                     serviceLine(m_serviceName, ": cannot establish the association: the TLS handshake with ", address,
                                 " failed: ", QString::fromStdString(session.failure())));
    else if (session.decrypted().empty())
        logThrottled(m_endedWithoutRequest,
                     serviceLine(m_serviceName, ": cannot establish the association: the connection from ", address,
                                 " ended without an association request"));
    else
        notWhole(connection, QStringLiteral("the connection ended halfway through it"));
}

void RequestWaitLog::foreign(const ArrivedConnection& connection)
{
    const QString address = QString::fromStdString(connection.address);
    // The port's kind picks the ending, since a plain port answers with an A-ABORT.
    const QString begins = m_tls ? QStringLiteral(" begin no TLS handshake: closed")
                                 : QStringLiteral(" begin no association request: aborted");
    logThrottled(
        m_foreign,
        serviceLine(m_serviceName, ": cannot establish the association: the first bytes from ", address, begins));
}

}
