#pragma once

#include "core/ThrottledCount.h"
#include "http/ConnectionLimits.h"
#include "http/GracefulThreadDeleter.h"
#include "http/Middleware.h"
#include "http/OpenConnections.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <memory>
#include <mutex>
#include <vector>

namespace Http {

// An HTTP/1.1 server: accepts on the thread that made it and hands each connection, in turn, to
// one of its worker threads, where the connection's requests are parsed and answered. Middlewares
// and limits are set before listen() and shared, read-only, by every worker. At the limit of open
// connections, or of one client address's share of them, or when the process nears its limit of
// open files, a newcomer takes the place of an idle keep-alive connection (see OpenConnections);
// when none is idle it is answered 503 and closed at once.
class Server : public QTcpServer {
    Q_OBJECT
public:
    explicit Server(int workerCount = QThread::idealThreadCount());
    ~Server() override;

    // Listens (see ListeningSocket) and starts the worker threads: each needs a descriptor for its
    // wake-ups, which a connection arriving when the process runs short could not give it.
    bool listen(const QHostAddress& address, quint16 port);
    // Stops listening at once: connections are refused from now on. Any thread may call it.
    void stopAccepting();
    // Stops listening and ends the workers (and their connections), waiting for a worker busy with
    // a request until ProcessStop::grace from the stop's beginning at most: one still busy then
    // is left to the process's end. The middlewares stay.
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

    void closeListener();
    void startWorker();
    static void refuseConnection(qintptr descriptor);
    // The key the connection counts under: its peer address, empty for a trusted proxy.
    QString countingKey(qintptr descriptor) const;
    static OpenConnections::Room roomForNewcomer();
    void logRefusal(OpenConnections::Admission admission, const QString& address);
    void askToGiveWay(const OpenConnections::GivingWay& givingWay);
    using Counter = std::shared_ptr<OpenConnections>;
    void openConnection(qintptr descriptor, QObject* home, const Counter& counter, quint64 id);
    void openConnectionOrThrow(qintptr descriptor, QObject* home, const Counter& counter, quint64 id);

    int m_workerCount;
    std::mutex m_listeningMutex;
    // The listening socket's descriptor while it is open, -1 otherwise.
    int m_listening = -1;
    // Set by listen() before the workers start, for their log lines.
    quint16 m_port = 0;
    int m_lastWorker = -1;
    std::vector<Worker> m_workers;
    std::vector<std::unique_ptr<HeadersMiddleware>> m_headersMiddlewares;
    std::vector<std::unique_ptr<RequestMiddleware>> m_requestMiddlewares;
    QList<QHostAddress> m_trustedProxies;
    ConnectionLimits m_limits;
    // Shared with the connections, which count themselves out on their own threads.
    Counter m_openConnections = std::make_shared<OpenConnections>(m_limits.maxConnections, 1);
    // Newcomers closed at accept, idle connections closed for newcomers, and connections their
    // clients closed before a worker took them up, logged with their count.
    ThrottledCount m_refused;
    ThrottledCount m_gaveWay;
    ThrottledCount m_acceptFailed;
    ThrottledCount m_notAdopted;
};

}
