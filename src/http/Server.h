#pragma once

#include "http/ConnectionLimits.h"
#include "http/GracefulThreadDeleter.h"
#include "http/Middleware.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <atomic>
#include <memory>
#include <vector>

namespace Http {

// An HTTP/1.1 server: accepts on the thread that made it and hands each connection, in turn, to
// one of its worker threads, where the connection's requests are parsed and answered. Middlewares
// and limits are set before listen() and shared, read-only, by every worker. Beyond the limit of
// open connections, new ones are answered 503 and closed at once.
class Server : public QTcpServer {
    Q_OBJECT
public:
    explicit Server(int workerCount = QThread::idealThreadCount());
    ~Server() override;

    // Listens (see ListeningSocket) and prepares the worker threads (each starts with its first
    // connection).
    bool listen(const QHostAddress& address, quint16 port);
    // Ends the workers (and their connections) and stops listening; the middlewares stay.
    void stop();

    void addHeadersMiddleware(std::unique_ptr<HeadersMiddleware> middleware);
    void addRequestMiddleware(std::unique_ptr<RequestMiddleware> middleware);
    // Peers whose forwarding headers name the client (see clientAddress).
    void setTrustedProxies(const QList<QHostAddress>& proxies) { m_trustedProxies = proxies; }
    void setLimits(const ConnectionLimits& limits) { m_limits = limits; }
    int workerCount() const { return m_workerCount; }
    int openConnections() const { return m_openConnections->load(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Worker {
        std::unique_ptr<QThread, GracefulThreadDeleter> thread;
        QObject* home = nullptr;  // lives on the thread; parent of its connections
    };

    QObject* startedWorker(Worker& worker);
    void refuseConnection(qintptr descriptor);
    using Counter = std::shared_ptr<std::atomic<int>>;
    void openConnection(qintptr descriptor, QObject* home, const Counter& counter) const;
    void openConnectionOrThrow(qintptr descriptor, QObject* home, const Counter& counter) const;

    int m_workerCount;
    int m_lastWorker = -1;
    std::vector<Worker> m_workers;
    std::vector<std::unique_ptr<HeadersMiddleware>> m_headersMiddlewares;
    std::vector<std::unique_ptr<RequestMiddleware>> m_requestMiddlewares;
    QList<QHostAddress> m_trustedProxies;
    ConnectionLimits m_limits;
    // Shared with the connections, which count themselves out on their own threads.
    std::shared_ptr<std::atomic<int>> m_openConnections = std::make_shared<std::atomic<int>>(0);
    bool m_refusing = false;  // the last connection was refused (logged once per run of refusals)
};

}
