#pragma once

#include "http/GracefulThreadDeleter.h"
#include "http/Middleware.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace Http {


// An HTTP/1.1 server: accepts on the thread that made it and hands each connection, in turn, to
// one of its worker threads, where the connection's requests are parsed and answered. Middlewares
// are added before listen() and shared, read-only, by every worker.
class Server : public QTcpServer {
    Q_OBJECT
public:
    explicit Server(int workerCount = QThread::idealThreadCount());
    ~Server() override;

    // Listens and prepares the worker threads (each starts with its first connection).
    bool listen(const QHostAddress& address, quint16 port);
    // Ends the workers (and their connections) and stops listening; the middlewares stay.
    void stop();

    void addHeadersMiddleware(std::unique_ptr<HeadersMiddleware> middleware);
    void addRequestMiddleware(std::unique_ptr<RequestMiddleware> middleware);
    // Peers whose forwarding headers name the client (see clientAddress).
    void setTrustedProxies(const QList<QHostAddress>& proxies) { m_trustedProxies = proxies; }
    int workerCount() const { return m_workerCount; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Worker {
        std::unique_ptr<QThread, GracefulThreadDeleter> thread;
        QObject* home = nullptr;  // lives on the thread; parent of its connections
    };

    QObject* startedWorker(Worker& worker);
    void openConnection(qintptr descriptor, QObject* home) const;
    void openConnectionOrThrow(qintptr descriptor, QObject* home) const;

    int m_workerCount;
    int m_lastWorker = -1;
    std::vector<Worker> m_workers;
    std::vector<std::unique_ptr<HeadersMiddleware>> m_headersMiddlewares;
    std::vector<std::unique_ptr<RequestMiddleware>> m_requestMiddlewares;
    QList<QHostAddress> m_trustedProxies;
};

}
