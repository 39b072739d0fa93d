/*
 * Runs a real HTTP server on a local port for tests, with routes whose answers reveal how the
 * request was handled: the thread used, whether a body was in memory or in a file, how often a
 * handler ran. The constructor builds, configures and starts the server inside m_thread, and
 * stop() and the destructor go back to that thread to touch it. Handlers and response bodies share
 * atomic counters with the test through shared pointers, so the test can read them while requests
 * are in flight. Every generated body follows one repeating letter pattern, which lets a client
 * check any byte by its position.
 */
#include "TestHttpServer.h"

#include "http/ByteArrayBodyWriter.h"
#include "http/LogMiddleware.h"
#include "http/MultipartParser.h"
#include "http/NotFoundMiddleware.h"
#include "http/PayloadTooLargeMiddleware.h"
#include "http/Request.h"
#include "http/ResourceHandler.h"
#include "http/StaticResourcesMiddleware.h"
#include "http/StreamedBodyWriter.h"
#include "support/FreePort.h"

#include <QJsonArray>
#include <QThread>
#include <QThreadPool>
#include <QUrlQuery>

#include <mutex>
#include <set>
#include <stdexcept>

#include <unistd.h>

using Http::Request;
using Http::ResourceHandler;
using Http::ResponseData;

// Shared by the /memory handler, the bodies it makes and the test server. The two counters are
// atomic because they are read without the lock; the mutex guards only formedUrls.
struct MemoryAnswers {
    std::atomic<int> formings{0};
    std::atomic<qint64> liveBodyBytes{0};
    std::mutex mutex;
    std::set<QString> formedUrls;

    // The body's length: a URL asked again is formed with its "again" length after the first time.
    qint64 lengthOf(const Request& request, const ResourceHandler::Parameters& parameters)
    {
        const QString again = QUrlQuery(request.url).queryItemValue(QStringLiteral("again"));
        const std::lock_guard<std::mutex> lock(mutex);
        // insert().second is true only for a URL not seen before. With /memory/100?again=5 the
        // first call gives 100 and later ones 5. The whole URL is the key, so a different query
        // starts afresh, and a URL without "again" is never recorded.
        if (again.isEmpty() || formedUrls.insert(request.url.toString()).second)
            return parameters.value("bytes").toLongLong();
        return again.toLongLong();
    }
};

namespace {

// TestHttpServer::streamedBody made a piece at a time as the socket drains, never whole.
class PatternBodyWriter : public Http::StreamedBodyWriter {
public:
    explicit PatternBodyWriter(qint64 bytes) : m_bytes(bytes) { }

protected:
    bool produce(QByteArray& piece, qint64 budget) override
    {
        // Never makes more than the budget or than what is left. For 60 bytes and a budget of 50,
        // the first call adds 50 and returns false, the second adds 10 and returns true. A length
        // of 0 returns true at once with nothing added.
        const qint64 count = qMin(budget, m_bytes - m_made);
        for (qint64 i = 0; i < count; ++i)
            piece += TestHttpServer::patternByte(m_made + i);
        m_made += count;
        return m_made == m_bytes;
    }

private:
    qint64 m_bytes;
    qint64 m_made = 0;
};

// A body held in memory, counted as a forming of its answer once made, its bytes as alive while
// it lives.
class CountedBodyWriter : public Http::ByteArrayBodyWriter {
public:
    CountedBodyWriter(const QByteArray& bytes, std::shared_ptr<MemoryAnswers> answers)
        : Http::ByteArrayBodyWriter(bytes), m_answers(std::move(answers))
    {
        m_answers->liveBodyBytes += size();
        ++m_answers->formings;
    }
    // The base part still exists while this body runs, so size() can be asked here. It has to
    // match what the constructor added for the count to return to zero.
    ~CountedBodyWriter() override { m_answers->liveBodyBytes -= size(); }
    // A copy would subtract its bytes on destruction without ever having added them.
    CountedBodyWriter(const CountedBodyWriter&) = delete;
    CountedBodyWriter& operator=(const CountedBodyWriter&) = delete;

private:
    std::shared_ptr<MemoryAnswers> m_answers;
};

// The handlers capture the shared pointers by value, so the counters live as long as any handler
// does. Each chained ResourceHandler is a temporary, gone at the end of its statement, so the
// server is given the result of clone() instead.
void addRoutes(Http::Server& server, const std::shared_ptr<std::atomic<int>>& calls,
               const std::shared_ptr<MemoryAnswers>& memory)
{
    server.addRequestMiddleware(ResourceHandler("/json")
                                    .onGet([](const Request&, const ResourceHandler::Parameters&) {
                                        return ResponseData::jsonObject({{"ok", true}});
                                    })
                                    .clone());
    server.addRequestMiddleware(ResourceHandler("/echo")
                                    .onPost([calls](const Request& request, const ResourceHandler::Parameters&) {
                                        ++*calls;
                                        return ResponseData::text(QString::fromUtf8(request.body));
                                    })
                                    .clone());
    const auto id = [](const Request&, const ResourceHandler::Parameters& parameters) {
        return ResponseData::text(parameters.value("id"));
    };
    server.addRequestMiddleware(ResourceHandler("/items/{id}").onGet(id).onPost(id).clone());
    server.addRequestMiddleware(ResourceHandler("/whoami")
                                    .onGet([](const Request& request, const ResourceHandler::Parameters&) {
                                        return ResponseData::text(request.remoteAddress);
                                    })
                                    .clone());
    server.addRequestMiddleware(ResourceHandler("/thread")
                                    .onGet([](const Request&, const ResourceHandler::Parameters&) {
                                        // The kernel's thread id, by which a test can tell whether
                                        // two requests ran on the same thread.
                                        return ResponseData::text(QString::number(::gettid()));
                                    })
                                    .clone());
    server.addRequestMiddleware(
        ResourceHandler("/parts")
            .onPost([calls](const Request& request, const ResourceHandler::Parameters&) {
                // Counted before parsing, so a call is recorded even if parseMultipart throws.
                ++*calls;
                QJsonArray parts;
                for (const Http::MultipartPart& part : Http::parseMultipart(request)) {
                    // Part data may be any bytes, which a JSON string can't carry, so it travels
                    // as base64; that is plain ASCII, so fromLatin1 loses nothing.
                    parts.append(QJsonObject{
                        {"disposition", Http::Headers::values(part.headers, "content-disposition").join("; ")},
                        {"data", QString::fromLatin1(part.content().toBase64())},
                        {"inFile", !part.filePath.isEmpty()}});
                }
                return ResponseData::jsonArray(parts);
            })
            .clone());
    server.addRequestMiddleware(
        ResourceHandler("/body")
            .onPost([calls](const Request& request, const ResourceHandler::Parameters&) {
                ++*calls;
                const bool inFile = !request.body.filePath().isEmpty();
                // A five-byte body held in memory answers "5 memory".
                return ResponseData::text(
                    QStringLiteral("%1 %2").arg(request.body.size()).arg(inFile ? "file" : "memory"));
            })
            .clone());
    server.addRequestMiddleware(ResourceHandler("/later/{ms}")
                                    .onGet([](const Request&, const ResourceHandler::Parameters& parameters) {
                                        const int ms = parameters.value("ms").toInt();
                                        // The handler returns at once and the sleep takes a thread
                                        // of the global pool, so delays beyond the pool's thread
                                        // limit queue up. ms is captured by value because the
                                        // handler's locals are gone when the task runs.
                                        return ResponseData::later(*QThreadPool::globalInstance(), [ms] {
                                            QThread::msleep(static_cast<unsigned long>(ms));
                                            return ResponseData::text(QStringLiteral("later %1").arg(ms));
                                        });
                                    })
                                    .clone());
    server.addRequestMiddleware(ResourceHandler("/streamed/{bytes}")
                                    .onGet([](const Request&, const ResourceHandler::Parameters& parameters) {
                                        ResponseData answer = ResponseData::ok();
                                        answer.body = std::make_unique<PatternBodyWriter>(
                                            parameters.value("bytes").toLongLong());
                                        return answer;
                                    })
                                    .clone());
    server.addRequestMiddleware(
        ResourceHandler("/memory/{bytes}")
            .onGet([memory](const Request& request, const ResourceHandler::Parameters& parameters) {
                const auto bytes = static_cast<int>(memory->lengthOf(request, parameters));
                ResponseData answer = ResponseData::ok();
                // The body is made whole up front, unlike /streamed, and counts as live until the
                // writer is destroyed.
                answer.body = std::make_unique<CountedBodyWriter>(TestHttpServer::streamedBody(bytes), memory);
                return answer;
            })
            .clone());
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    server.addRequestMiddleware(ResourceHandler("/throw")
                                    .onGet([](const Request&, const ResourceHandler::Parameters&) -> ResponseData {
                                        throw std::runtime_error("handler broke");
                                    })
                                    .clone());
}

}  // namespace

char TestHttpServer::patternByte(qint64 index)
{
    // Repeats every 26 bytes: index 0 and 26 give 'A', 27 gives 'B'.
    return static_cast<char>('A' + index % 26);
}

QByteArray TestHttpServer::streamedBody(int bytes)
{
    // Left unfilled because the loop writes every byte.
    QByteArray body(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        body[i] = patternByte(i);
    return body;
}

TestHttpServer::TestHttpServer(const TestHttpServerOptions& options) : m_memory(std::make_shared<MemoryAnswers>())
{
    const quint16 port = freeTcpPort();
    bool listening = false;
    // The lambda captures locals by reference and listening is read right after, so run() must not
    // return before the lambda has finished.
    m_thread.run([&] {
        m_server = std::make_unique<Http::Server>(options.workers);
        m_server->setTrustedProxies(options.trustedProxies);
        m_server->setLimits(options.limits);
        m_server->addHeadersMiddleware(std::make_unique<Http::PayloadTooLargeMiddleware>(options.payloadLimit));
        m_server->addRequestMiddleware(std::make_unique<Http::LogMiddleware>(true, false));
        addRoutes(*m_server, m_calls, m_memory);
        if (!options.staticRoot.isEmpty())
            m_server->addRequestMiddleware(std::make_unique<Http::StaticResourcesMiddleware>(options.staticRoot));
        // Added after the routes and static files, so it is left with what they did not answer.
        m_server->addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
        listening = m_server->listen(QHostAddress::LocalHost, port);
    });
    if (!listening)
        throw std::runtime_error("test server does not listen");
    m_port = port;
}

TestHttpServer::~TestHttpServer()
{
    // The server is destroyed on the thread that created it, before the members themselves go.
    m_thread.run([this] { m_server.reset(); });
}

int TestHttpServer::memoryFormings() const
{
    return m_memory->formings.load();
}

qint64 TestHttpServer::liveMemoryBodyBytes() const
{
    return m_memory->liveBodyBytes.load();
}

QString TestHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void TestHttpServer::stop()
{
    // The server object is kept, so the counters and url() stay usable and the destructor still
    // has it to release.
    m_thread.run([this] { m_server->stop(); });
}
