#pragma once

#include "http/Server.h"
#include "support/ServiceThread.h"

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <memory>

struct MemoryAnswers;

struct TestHttpServerOptions {
    int workers = 2;
    Http::ConnectionLimits limits;
    qint64 payloadLimit = 512LL * 1024 * 1024;
    QString staticRoot;  // no static files when empty
    QList<QHostAddress> trustedProxies;
};

// A real Http::Server on a loopback port with a few test routes, run on a thread of its own so
// that tests may use blocking clients:
//   GET /json            {"ok": true}
//   POST /echo           the body back as text (counted)
//   GET|POST /items/{id} the id as text
//   GET /whoami          the request's client address
//   GET /thread          the kernel's id of the worker thread serving the connection
//   POST /parts          the multipart body's parts as JSON (counted)
//   POST /body           "<size> <file|memory>": where the body was kept (counted)
//   GET /later/{ms}      "later <ms>", made on a thread pool after that many milliseconds
//   GET /streamed/{n}    streamedBody(n), made while it is sent (chunked over HTTP/1.1)
//   GET /memory/{n}      streamedBody(n), made whole before it is sent (counted: its formings and
//                        the bytes of its bodies alive); a URL with "again=<m>" is answered with
//                        streamedBody(m) each time it is formed after the first
//   GET /throw           a handler that throws
// then the static files (when a root is given) and 404.
class TestHttpServer {
public:
    explicit TestHttpServer(const TestHttpServerOptions& options = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // The body of /streamed/{bytes}, byte by byte and whole.
    static char patternByte(qint64 index);
    static QByteArray streamedBody(int bytes);

    quint16 port() const { return m_port; }
    QString url(const QString& path) const;
    // Calls of the counted routes.
    int routeCalls() const { return m_calls->load(); }
    // Times answers of /memory were formed, and the bytes of their bodies alive now.
    int memoryFormings() const;
    qint64 liveMemoryBodyBytes() const;
    int openConnections() const { return m_server->openConnections(); }
    // Http::Server::stop on the server's thread.
    void stop();
    // Http::Server::stopAccepting on the calling thread, as a stop begun on another thread calls it.
    void stopAccepting() { m_server->stopAccepting(); }
    // Runs the work on the server's thread, which accepts the port's connections: none is accepted
    // meanwhile.
    template <typename Work>
    void withoutAccepting(Work work)
    {
        m_thread.run(work);
    }

private:
    ServiceThread m_thread;
    std::unique_ptr<Http::Server> m_server;
    std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<MemoryAnswers> m_memory;
    quint16 m_port = 0;
};
