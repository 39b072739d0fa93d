#include "hl7/net/Hl7Server.h"

#include "core/FileDescriptors.h"
#include "core/AdmissionRoom.h"
#include "core/logging/LogStream.h"
#include "http/AcceptRecovery.h"
#include "http/OpenConnections.h"

#include <QHostInfo>

#include <sys/socket.h>
#include <unistd.h>

namespace {

QHostAddress peerOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

}

Hl7Server::Hl7Server(Options options, QObject* parent) : QTcpServer(parent), m_options(std::move(options))
{
    const QHostAddress literal(m_options.hostAddress);
    m_allowed
        = literal.isNull() ? QHostInfo::fromName(m_options.hostAddress).addresses() : QList<QHostAddress>{literal};
    Http::resumeAcceptingAfterFailures(*this, [this](QAbstractSocket::SocketError) {
        m_acceptFailed.log([host = m_options.hostId, port = serverPort(), error = errorString()](long failures) {
            LogStream(LogLevel::Warn, host, LogModuleTag::Hl7)
                << "Port " << port << " failed to accept " << failures << " connections: " << error;
        });
    });
}

bool Hl7Server::accepts(const QHostAddress& peer) const
{
    for (const QHostAddress& allowed : m_allowed) {
        if (allowed.isEqual(peer, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

void Hl7Server::incomingConnection(qintptr socketDescriptor)
{
    LogStream(LogLevel::Debug, m_options.hostId, LogModuleTag::Hl7)
        << "Receive new connection with ID " << socketDescriptor;
    const QHostAddress peer = peerOf(socketDescriptor);
    if (!accepts(peer)) {
        ::close(int(socketDescriptor));
        logClosed(QStringLiteral("from %1: the host is at %2").arg(peer.toString(), m_options.hostAddress));
        return;
    }
    // A connection takes its socket; past the reserve, an idle HTTP connection, or a DICOM one that
    // has not said a word yet, may make room.
    if (FileDescriptors::nearLimit(1) && !Http::OpenConnections::makeRoomAnywhere()
        && !AdmissionRoom::process().makeRoom()) {
        ::close(int(socketDescriptor));
        logClosed(QStringLiteral("from %1: the process nears its limit of %2 open files")
                      .arg(peer.toString())
                      .arg(FileDescriptors::limit()));
        return;
    }
    auto connection = std::make_shared<Hl7Connection>(m_options.startBlock, m_options.endBlock, socketDescriptor,
                                                      m_options.receiveLimit);
    connection->setIdleTimeout(m_options.idleTimeoutMs);
    connection->setFrameTimeout(m_options.frameTimeoutMs);
    emit receiveConnection(connection);
}

void Hl7Server::logClosed(const QString& why)
{
    m_closed.log([host = m_options.hostId, port = serverPort(), why](long closed) {
        LogStream(LogLevel::Warn, host, LogModuleTag::Hl7)
            << "Port " << port << " closed " << closed << " connections at accept, the latest " << why;
    });
}
