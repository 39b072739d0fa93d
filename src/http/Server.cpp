#include "http/Server.h"

#include "core/FileDescriptors.h"
#include "core/AdmissionRoom.h"
#include "core/Guarded.h"
#include "core/ProcessStop.h"
#include "http/AcceptRecovery.h"
#include "http/ClientAddress.h"
#include "http/Connection.h"
#include "http/HttpStatus.h"
#include "http/ListeningSocket.h"
#include "http/MiddlewareChain.h"

#include <QDeadlineTimer>
#include <QtDebug>

#include <sys/socket.h>
#include <unistd.h>

namespace Http {

namespace {

// A connection's socket, and a file its body may be spooled to.
constexpr long descriptorsPerConnection = 2;
// Idle connections give way to newcomers once fewer descriptors than this are left above the
// process's reserve, so that they don't take the last of the budget that newcomers on the other
// ports (a DICOM peer, an HL7 sender) need.
constexpr long idleHeadroom = 64;

}  // namespace

Server::Server(int workerCount) : m_workerCount(qMax(1, workerCount))
{
    resumeAcceptingAfterFailures(*this, [this](QAbstractSocket::SocketError) {
        m_acceptFailed.log([port = serverPort(), error = errorString()](long failures) {
            qWarning("HTTPServer on port %d failed to accept %ld connections: %s", port, failures, qPrintable(error));
        });
    });
}

Server::~Server()
{
    stop();
}

bool Server::listen(const QHostAddress& address, quint16 port)
{
    QString error;
    const int descriptor = ListeningSocket::open(address, port, error);
    if (descriptor < 0 || !setSocketDescriptor(descriptor)) {
        qCritical("failed to listen on port %d: %s", port, qPrintable(error));
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_listeningMutex);
        m_listening = descriptor;
    }
    qDebug("HTTPServer will use %d threads", m_workerCount);
    m_port = serverPort();
    // Connections of an earlier run, if any are still ending, count against their own run.
    m_openConnections = std::make_shared<OpenConnections>(m_limits.maxConnections, m_limits.maxConnectionsPerAddress);
    m_workers.clear();
    m_lastWorker = -1;
    for (int i = 0; i < m_workerCount; ++i)
        startWorker();
    return true;
}

// A listening socket shut for reading refuses newcomers at once, from whichever thread: a stop
// begins on a thread of its own. The server's thread closes it later; the lock keeps the
// descriptor the listener's until then.
void Server::stopAccepting()
{
    const std::lock_guard<std::mutex> lock(m_listeningMutex);
    if (m_listening >= 0)
        ::shutdown(m_listening, SHUT_RD);
}

void Server::closeListener()
{
    const std::lock_guard<std::mutex> lock(m_listeningMutex);
    m_listening = -1;
    close();
}

void Server::stop()
{
    closeListener();
    for (Worker& worker : m_workers)
        worker.thread->quit();
    const int waitLeftMs = ProcessStop::waitLeftMs();
    const QDeadlineTimer deadline(waitLeftMs < 0 ? ProcessStop::grace.count() : waitLeftMs);
    for (Worker& worker : m_workers) {
        if (worker.thread->wait(deadline))
            continue;
        // Deleting a running thread would end the process; what it uses goes with the process.
        qWarning("HTTPServer on port %d: a worker still busy after the stop is left to the process's end", m_port);
        (void)worker.thread.release();
        ProcessStop::leaveRunning(1);
    }
    m_workers.clear();
}

void Server::addHeadersMiddleware(std::unique_ptr<HeadersMiddleware> middleware)
{
    m_headersMiddlewares.push_back(std::move(middleware));
}

void Server::addRequestMiddleware(std::unique_ptr<RequestMiddleware> middleware)
{
    m_requestMiddlewares.push_back(std::move(middleware));
}

void Server::incomingConnection(qintptr descriptor)
{
    const QString countedAs = countingKey(descriptor);
    const int next = (m_lastWorker + 1) % static_cast<int>(m_workers.size());
    QObject* home = m_workers[static_cast<size_t>(next)].home;
    OpenConnections::Admitted admitted = m_openConnections->admit(countedAs, home, roomForNewcomer());
    // None of this port's connections is idle: one of another port may be, or a DICOM connection
    // that has not said a word yet may give way.
    if (admitted.admission == OpenConnections::Admission::DescriptorsShort
        && (OpenConnections::makeRoomAnywhere() || AdmissionRoom::process().makeRoom()))
        admitted = m_openConnections->admit(countedAs, home, OpenConnections::Room::Short);
    if (admitted.admission != OpenConnections::Admission::Admitted) {
        refuseConnection(descriptor);
        logRefusal(admitted.admission, countedAs);
        return;
    }
    m_lastWorker = next;
    if (admitted.givingWay)
        askToGiveWay(*admitted.givingWay);
    QMetaObject::invokeMethod(
        home,
        [this, descriptor, home, counter = m_openConnections, id = admitted.id] {
            openConnection(descriptor, home, counter, id);
        },
        Qt::QueuedConnection);
}

QString Server::countingKey(qintptr descriptor) const
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return QString();
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
    if (isTrustedProxy(address, m_trustedProxies))
        return QString();
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4).toString() : address.toString();
}

OpenConnections::Room Server::roomForNewcomer()
{
    if (!FileDescriptors::nearLimit(descriptorsPerConnection + idleHeadroom))
        return OpenConnections::Room::Plenty;
    return FileDescriptors::nearLimit(descriptorsPerConnection) ? OpenConnections::Room::Exhausted
                                                                : OpenConnections::Room::Short;
}

void Server::logRefusal(OpenConnections::Admission admission, const QString& address)
{
    using Admission = OpenConnections::Admission;
    const QString reason = admission == Admission::ServerFull
        ? QStringLiteral("the port holds its %1 connections").arg(m_limits.maxConnections)
        : admission == Admission::AddressFull
        ? QStringLiteral("%1 holds its share of %2 connections").arg(address).arg(m_openConnections->maxPerAddress())
        : QStringLiteral("the process nears its limit of %1 open files").arg(FileDescriptors::limit());
    m_refused.log([port = serverPort(), reason](long refused) {
        qWarning("HTTPServer on port %d closed %ld new connections at accept, none of the open ones idle; the latest "
                 "as %s",
                 port, refused, qPrintable(reason));
    });
}

void Server::askToGiveWay(const OpenConnections::GivingWay& givingWay)
{
    m_gaveWay.log([port = serverPort()](long closed) {
        qInfo("HTTPServer on port %d closed %ld idle keep-alive connections to make room for new ones", port, closed);
    });
    m_openConnections->closeGivingWay(givingWay);
}

// A short answer the client can read, sent without waiting; the descriptor is closed at once.
void Server::refuseConnection(qintptr descriptor)
{
    static const QByteArray answer = "HTTP/1.1 " + QByteArray::number(Status::serviceUnavailable)
        + " Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";
    const int socket = static_cast<int>(descriptor);
    ::send(socket, answer.constData(), static_cast<size_t>(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
    ::close(socket);
}

void Server::startWorker()
{
    Worker worker{std::unique_ptr<QThread, GracefulThreadDeleter>(new QThread), new QObject};
    worker.home->moveToThread(worker.thread.get());
    // Connections still open when the thread ends go with their home, on that thread.
    connect(worker.thread.get(), &QThread::finished, worker.home, &QObject::deleteLater);
    worker.thread->start();
    m_workers.push_back(std::move(worker));
}

// Runs on the worker thread.
// A connection that can't be made leaves the count again.
void Server::openConnection(qintptr descriptor, QObject* home, const Counter& counter, quint64 id)
{
    runGuarded([&] { openConnectionOrThrow(descriptor, home, counter, id); },
               [&counter, id](const Escaped& escaped) {
                   counter->release(id);
                   qCritical("failed to open a connection: %s", escaped.what());
               });
}

void Server::openConnectionOrThrow(qintptr descriptor, QObject* home, const Counter& counter, quint64 id)
{
    Connection::Callbacks callbacks;
    callbacks.headers = [this](const Request& request, Response& response) {
        return runMiddlewareChain(m_headersMiddlewares, request, response);
    };
    callbacks.request = [this](const Request& request, Response& response) {
        return runMiddlewareChain(m_requestMiddlewares, request, response);
    };
    callbacks.headJudgement = [this](const Request& request, Response& response) {
        return runMiddlewareChain(m_requestMiddlewares, request, response, &RequestMiddleware::judgeHead);
    };
    callbacks.trustedProxies = m_trustedProxies;
    callbacks.limits = m_limits;
    callbacks.openConnections = counter;
    callbacks.connectionId = id;
    auto* connection = new Connection(descriptor, std::move(callbacks), home);
    if (connection->isOpen())
        return;
    // Mostly a client that reset its connection while it waited for the worker.
    m_notAdopted.log([port = m_port, error = connection->errorString()](long failures) {
        qWarning("HTTPServer on port %d failed to set the socket descriptor of %ld connections, the latest: %s", port,
                 failures, qPrintable(error));
    });
    delete connection;
}

}
