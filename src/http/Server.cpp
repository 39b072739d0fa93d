#include "http/Server.h"

#include "core/Guarded.h"
#include "http/ClientAddress.h"
#include "http/Connection.h"
#include "http/HttpStatus.h"
#include "http/ListeningSocket.h"
#include "http/MiddlewareChain.h"

#include <QtDebug>

#include <sys/socket.h>
#include <unistd.h>

namespace Http {

Server::Server(int workerCount) : m_workerCount(qMax(1, workerCount))
{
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
    qDebug("HTTPServer will use %d threads", m_workerCount);
    // Connections of an earlier run, if any are still ending, count against their own run.
    m_openConnections = std::make_shared<OpenConnections>(m_limits.maxConnections, m_limits.maxConnectionsPerAddress);
    m_workers.clear();
    m_lastWorker = -1;
    for (int i = 0; i < m_workerCount; ++i)
        m_workers.push_back(Worker{std::unique_ptr<QThread, GracefulThreadDeleter>(new QThread), nullptr});
    return true;
}

void Server::stop()
{
    m_workers.clear();
    close();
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
    const OpenConnections::Admission admission = m_openConnections->admit(countedAs);
    noteRefusal(admission, countedAs);
    if (admission != OpenConnections::Admission::Admitted) {
        refuseConnection(descriptor);
        return;
    }
    m_lastWorker = (m_lastWorker + 1) % static_cast<int>(m_workers.size());
    QObject* home = startedWorker(m_workers[static_cast<size_t>(m_lastWorker)]);
    QMetaObject::invokeMethod(
        home,
        [this, descriptor, home, counter = m_openConnections, countedAs] {
            openConnection(descriptor, home, counter, countedAs);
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

void Server::noteRefusal(OpenConnections::Admission admission, const QString& address)
{
    using Admission = OpenConnections::Admission;
    if (admission == Admission::ServerFull && !m_refusing)
        qWarning("HTTPServer has %d connections open and refuses more", m_limits.maxConnections);
    if (admission == Admission::Admitted && m_refusing)
        qInfo("HTTPServer takes connections again");
    if (admission != Admission::AddressFull)
        m_refusing = admission == Admission::ServerFull;
    if (admission == Admission::AddressFull && m_refusedAddress != address)
        qWarning("HTTPServer refuses further connections from %s, which holds %d", qPrintable(address),
                 m_openConnections->maxPerAddress());
    m_refusedAddress = admission == Admission::AddressFull ? address : QString();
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

QObject* Server::startedWorker(Worker& worker)
{
    if (worker.home)
        return worker.home;
    worker.home = new QObject;
    worker.home->moveToThread(worker.thread.get());
    // Connections still open when the thread ends go with their home, on that thread.
    connect(worker.thread.get(), &QThread::finished, worker.home, &QObject::deleteLater);
    worker.thread->start();
    return worker.home;
}

// Runs on the worker thread.
// A connection that can't be made leaves the count again.
void Server::openConnection(qintptr descriptor, QObject* home, const Counter& counter, const QString& countedAs) const
{
    runGuarded([&] { openConnectionOrThrow(descriptor, home, counter, countedAs); },
               [&counter, &countedAs](const Escaped& escaped) {
                   counter->release(countedAs);
                   qCritical("failed to open a connection: %s", escaped.what());
               });
}

void Server::openConnectionOrThrow(qintptr descriptor, QObject* home, const Counter& counter,
                                   const QString& countedAs) const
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
    callbacks.countedAs = countedAs;
    auto* connection = new Connection(descriptor, std::move(callbacks), home);
    if (!connection->isOpen())
        delete connection;
}

}
