#include "http/Server.h"

#include "http/Connection.h"
#include "http/MiddlewareChain.h"

#include <QtDebug>

#include <exception>

namespace Http {

Server::Server(int workerCount) : m_workerCount(qMax(1, workerCount)) {}

Server::~Server()
{
    stop();
}

bool Server::listen(const QHostAddress& address, quint16 port)
{
    if (!QTcpServer::listen(address, port)) {
        qCritical("failed to listen on port %d", port);
        return false;
    }
    qDebug("HTTPServer will use %d threads", m_workerCount);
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
    m_lastWorker = (m_lastWorker + 1) % static_cast<int>(m_workers.size());
    QObject* home = startedWorker(m_workers[static_cast<size_t>(m_lastWorker)]);
    QMetaObject::invokeMethod(home, [this, descriptor, home] { openConnection(descriptor, home); }, Qt::QueuedConnection);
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
void Server::openConnection(qintptr descriptor, QObject* home) const
{
    try {
        openConnectionOrThrow(descriptor, home);
    } catch (const std::exception& e) {
        qCritical("failed to open a connection: %s", e.what());
    } catch (...) {
        qCritical("failed to open a connection");
    }
}

void Server::openConnectionOrThrow(qintptr descriptor, QObject* home) const
{
    Connection::Callbacks callbacks;
    callbacks.headers = [this](const Request& request, Response& response) {
        return runMiddlewareChain(m_headersMiddlewares, request, response);
    };
    callbacks.request = [this](const Request& request, Response& response) {
        return runMiddlewareChain(m_requestMiddlewares, request, response);
    };
    callbacks.trustedProxies = m_trustedProxies;
    auto* connection = new Connection(descriptor, std::move(callbacks), home);
    if (!connection->isOpen())
        delete connection;
}

}
