#pragma once

#include "http/ConnectionLimits.h"
#include "http/GracefulThreadDeleter.h"
#include "http/Middleware.h"
#include "http/OpenConnections.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace Http {

// An HTTP/1.1 server: accepts on the thread that made it and hands each connection, in turn, to
// one of its worker threads, where the connection's requests are parsed and answered. Middlewares
// and limits are set before listen() and shared, read-only, by every worker. Beyond the limit of
// open connections, or of one client address's share of them, new ones are answered 503 and
// closed at once.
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
    int openConnections() const { return m_openConnections->total(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Worker {
        std::unique_ptr<QThread, GracefulThreadDeleter> thread;
        QObject* home = nullptr;  // lives on the thread; parent of its connections
    };

    QObject* startedWorker(Worker& worker);
    static void refuseConnection(qintptr descriptor);
    // The key the connection counts under: its peer address, empty for a trusted proxy.
    QString countingKey(qintptr descriptor) const;
    void noteRefusal(OpenConnections::Admission admission, const QString& address);
    using Counter = std::shared_ptr<OpenConnections>;
    void openConnection(qintptr descriptor, QObject* home, const Counter& counter, const QString& countedAs) const;
    void openConnectionOrThrow(qintptr descriptor, QObject* home, const Counter& counter,
                               const QString& countedAs) const;

    int m_workerCount;
    int m_lastWorker = -1;
    std::vector<Worker> m_workers;
    std::vector<std::unique_ptr<HeadersMiddleware>> m_headersMiddlewares;
    std::vector<std::unique_ptr<RequestMiddleware>> m_requestMiddlewares;
    QList<QHostAddress> m_trustedProxies;
    ConnectionLimits m_limits;
    // Shared with the connections, which count themselves out on their own threads.
    Counter m_openConnections = std::make_shared<OpenConnections>(m_limits.maxConnections, 1);
    // Refusals are logged once per run of them: for the server's limit, and for one address's share.
    bool m_refusing = false;
    QString m_refusedAddress;
};

}
