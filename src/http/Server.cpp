#include "http/Server.h"

#include "core/Guarded.h"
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
    m_openConnections = std::make_shared<std::atomic<int>>(0);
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
    if (m_openConnections->load() >= m_limits.maxConnections) {
        refuseConnection(descriptor);
        return;
    }
    if (m_refusing)
        qInfo("HTTPServer takes connections again");
    m_refusing = false;
    m_openConnections->fetch_add(1);
    m_lastWorker = (m_lastWorker + 1) % static_cast<int>(m_workers.size());
    QObject* home = startedWorker(m_workers[static_cast<size_t>(m_lastWorker)]);
    QMetaObject::invokeMethod(
        home, [this, descriptor, home, counter = m_openConnections] { openConnection(descriptor, home, counter); },
        Qt::QueuedConnection);
}

// A short answer the client can read, sent without waiting; the descriptor is closed at once.
void Server::refuseConnection(qintptr descriptor)
{
    if (!m_refusing)
        qWarning("HTTPServer has %d connections open and refuses more", m_limits.maxConnections);
    m_refusing = true;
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
void Server::openConnection(qintptr descriptor, QObject* home, const Counter& counter) const
{
    runGuarded([&] { openConnectionOrThrow(descriptor, home, counter); },
               [&counter](const Escaped& escaped) {
                   counter->fetch_sub(1);
                   qCritical("failed to open a connection: %s", escaped.what());
               });
}

void Server::openConnectionOrThrow(qintptr descriptor, QObject* home, const Counter& counter) const
{
    Connection::Callbacks callbacks;
    callbacks.headers = [this](const Request& request, Response& response) {
        return runMiddlewareChain(m_headersMiddlewares, request, response);
    };
    callbacks.request = [this](const Request& request, Response& response) {
        return runMiddlewareChain(m_requestMiddlewares, request, response);
    };
    callbacks.trustedProxies = m_trustedProxies;
    callbacks.limits = m_limits;
    callbacks.openConnections = counter;
    auto* connection = new Connection(descriptor, std::move(callbacks), home);
    if (!connection->isOpen())
        delete connection;
}

}
