/*
 * Pushes requests through HTTP middlewares without a socket: each response is given a QBuffer, and
 * the tests that look at the answer compare the bytes that end up there. The routing tests fill a
 * Chain in order and run it. A handler that does not match hands the request on, and a not-found
 * middleware at the end, where one is added, answers what nobody took. The payload and log tests
 * call a single middleware directly with a response of their own.
 */
#include "http/LogMiddleware.h"
#include "http/MiddlewareChain.h"
#include "http/NotFoundMiddleware.h"
#include "http/PayloadTooLargeMiddleware.h"
#include "http/Request.h"
#include "http/ResourceHandler.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QBuffer>

#include <gtest/gtest.h>

using Http::Headers;
using Http::Request;
using Http::ResourceHandler;
using Http::Response;
using Http::ResponseData;

namespace {

// A request middleware list over one response written into memory.
class Chain {
public:
    // A closed QIODevice takes no bytes, so the buffer is opened before any response can write to
    // it.
    Chain() { m_buffer.open(QIODevice::WriteOnly); }

    template <typename MiddlewareType>
    void add(std::unique_ptr<MiddlewareType> middleware)
    {
        // The chain owns its middlewares, in the order they were added, which is the order they
        // are tried in.
        m_list.push_back(std::move(middleware));
    }
    bool run(const Request& request)
    {
        // The new request overwrites the object m_response was constructed with, before the reset.
        // The buffer is not cleared here, so written() may hold the output of earlier runs as
        // well.
        m_request = request;
        m_response.reset();
        return Http::runMiddlewareChain(m_list, m_request, m_response);
    }
    QByteArray written() const { return m_buffer.data(); }
    Response& response() { return m_response; }

private:
    // Members are initialised in the order they are declared, so the buffer and the request have
    // to stay above the response that is built from them.
    QBuffer m_buffer;
    Request m_request;
    Response m_response{&m_buffer, m_request};
    std::vector<std::unique_ptr<Http::RequestMiddleware>> m_list;
};

Request request(const QString& method, const QString& target)
{
    Request r;
    r.method = method;
    r.url = QUrl(target);
    return r;
}

// Sends the captured id back as the body, which shows a test the decoded value: the path segment
// a%2500b is answered with a%00b.
ResponseData echoId(const Request&, const ResourceHandler::Parameters& parameters)
{
    return ResponseData::text(parameters.value("id"));
}

}  // namespace

TEST(HttpResourceHandler, RoutesAnswerTheirMethodsHeadAsGetAndLeave405ForTheOthers)
{
    struct Case {
        QString method;
        QString target;
        QByteArray statusLine;
    };
    const QList<Case> cases{
        {"GET", "/v2/studies/42", "HTTP/1.1 200 OK\r\n"},
        {"GET", "/v2/studies/%34%32", "HTTP/1.1 200 OK\r\n"},
        {"DELETE", "/v2/studies/42", "HTTP/1.1 405 Method Not Allowed\r\nallow: PUT\r\nallow: HEAD\r\nallow: GET\r\n"},
        {"HEAD", "/v2/studies/42", "HTTP/1.1 200 OK\r\n"},
        {"GET", "/v2/studies/42/series", "HTTP/1.1 404 Not Found\r\n"},
        {"POST", "/v2/any/thing", "HTTP/1.1 200 OK\r\n"},
        {"GET", "/v2/any/thing", "HTTP/1.1 404 Not Found\r\n"},
    };
    for (const Case& c : cases) {
        ResourceHandler route("/v2/studies/{id}");
        route.onGet(echoId).onPut(echoId);
        Chain chain;
        chain.add(route.clone());
        chain.add(ResourceHandler("/v2/any/*").onPost(echoId).clone());
        // This one answers whatever gets to it, so it has to be added after the routes.
        chain.add(std::make_unique<Http::NotFoundMiddleware>());
        // The chain returns false for 200, 404 and 405 alike; which middleware answered shows only
        // in the written status line.
        EXPECT_FALSE(chain.run(request(c.method, c.target)));
        EXPECT_TRUE(chain.written().startsWith(c.statusLine))
            << c.method.toStdString() << " " << c.target.toStdString();
    }
}

// A decoded NUL in a path or query parameter never reaches a handler (a statement would be cut at
// it); an encoded "%00" text does.
TEST(HttpResourceHandler, ANulInAPathOrQueryParameterIsRefusedBeforeTheHandler)
{
    struct Case {
        QString method;
        QString target;
        QByteArray statusLine;
        QByteArray body;
    };
    // The method is judged before the parameters: DELETE with a NUL in the path is a 405, not a
    // 400. In a%2500b only %25 is decoded, which leaves the harmless text a%00b.
    const QList<Case> cases{
        {"GET", "/v2/studies/a%00b", "HTTP/1.1 400 Bad Request\r\n", "The path parameter id holds a NUL character"},
        {"GET", "/v2/studies/%00", "HTTP/1.1 400 Bad Request\r\n", "The path parameter id holds a NUL character"},
        {"PUT", "/v2/studies/42?name=a%00b", "HTTP/1.1 400 Bad Request\r\n", "The value of name holds a NUL character"},
        {"GET", "/v2/studies/42?na%00me=b", "HTTP/1.1 400 Bad Request\r\n",
         "The name of a query item holds a NUL character"},
        {"GET", "/v2/studies/a%2500b", "HTTP/1.1 200 OK\r\n", "a%00b"},
        {"DELETE", "/v2/studies/a%00b", "HTTP/1.1 405 Method Not Allowed\r\n", ""},
    };
    for (const Case& c : cases) {
        ResourceHandler route("/v2/studies/{id}");
        route.onGet(echoId).onPut(echoId);
        Chain chain;
        chain.add(route.clone());
        chain.add(std::make_unique<Http::NotFoundMiddleware>());
        chain.run(request(c.method, c.target));
        const QByteArray written = chain.written();
        EXPECT_TRUE(written.startsWith(c.statusLine))
            << c.method.toStdString() << " " << c.target.toStdString() << ": " << written.toStdString();
        EXPECT_TRUE(written.contains(c.body))
            << c.method.toStdString() << " " << c.target.toStdString() << ": " << written.toStdString();
    }
}

TEST(HttpResourceHandler, AParked405IsDroppedWhenTheNextRequestBegins)
{
    Chain chain;
    chain.add(ResourceHandler("/a").onGet(echoId).clone());
    // The path matches but the method does not, so the 405 is parked in case a later middleware
    // takes the request. Nothing follows in this chain, so nothing is written.
    chain.run(request("POST", "/a"));
    EXPECT_TRUE(chain.written().isEmpty());
    // No route matches /b, so a pending answer found after this run could only be the one left
    // over from /a.
    chain.run(request("POST", "/b"));
    EXPECT_FALSE(chain.response().takePending().has_value());
}

TEST(HttpPayloadTooLargeMiddleware, JudgesTheDeclaredLengthAndLimitsTheRest)
{
    struct Case {
        QString contentLength;
        bool refused;
    };
    // With a limit of 100, a declared 100 passes and 101 is refused. A missing length, or one that
    // is not a number, cannot be judged here and passes too.
    const QList<Case> cases{{"", false}, {"100", false}, {"101", true}, {"many", false}, {"629145600", true}};
    for (const Case& c : cases) {
        Request r = request("POST", "/upload");
        if (!c.contentLength.isEmpty())
            Headers::add(r.headers, "Content-Length", c.contentLength);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        Response response(&buffer, r);
        Http::PayloadTooLargeMiddleware limit(100);
        const Http::MiddlewareResult result = limit.handle(r, response);
        EXPECT_EQ(response.isSent(), c.refused) << c.contentLength.toStdString();
        EXPECT_EQ(result.interrupt, c.refused);
        // The client may still be sending the refused body, and those bytes would be read as the
        // next request if the connection stayed open.
        EXPECT_EQ(response.closesConnection(), c.refused);
        if (c.refused) {
            EXPECT_TRUE(buffer.data().startsWith("HTTP/1.1 413 Payload Too Large\r\n"));
            EXPECT_TRUE(buffer.data().toLower().contains("\r\ncontent-type: text/plain; charset=utf-8\r\n"));
            EXPECT_TRUE(buffer.data().endsWith("\r\n\r\nThe request body is larger than this server takes"));
        } else {
            // An accepted request still carries the limit, so that a body without a usable length
            // can be counted as it arrives.
            EXPECT_EQ(response.bodyLimit(), 100);
        }
    }
}

TEST(HttpLogMiddleware, LogsTheRequestLineAndPlainTextBodies)
{
    LogCapture log;
    struct Case {
        bool fullUrl;
        QString contentType;
        QString expected;
        QString absent;
    };
    // Without the full URL the query is dropped, and the body follows after an escaped line end, a
    // backslash and an n. With a charset parameter on the content type the body is left out of the
    // log.
    const QList<Case> cases{
        {false, "text/plain", "\"POST /first\\nbody-one\"", "?q=1"},
        {true, "text/plain; charset=UTF-8", "\"POST /second?q=2\"", "body-two"},
    };
    // Both cases share one log capture, so the number gives each its own path, query and body;
    // otherwise the second could be satisfied by the line of the first.
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        const QString suffix = n == 1 ? "first" : "second";
        Request r = request("POST", QStringLiteral("/%1?q=%2").arg(suffix).arg(n));
        Headers::add(r.headers, "Content-Type", c.contentType);
        r.body = QStringLiteral("body-%1").arg(n == 1 ? "one" : "two").toUtf8();
        QBuffer buffer;
        Response response(&buffer, r);
        Http::LogMiddleware logger(c.fullUrl, true);
        // Called through the base interface, as a chain holding RequestMiddleware pointers does.
        static_cast<Http::RequestMiddleware&>(logger).handle(r, response);
        // The wait comes first: that the unwanted text is absent says something only once the line
        // of this request is in the log.
        EXPECT_TRUE(log.waitFor(c.expected)) << c.expected.toStdString();
        EXPECT_FALSE(log.contains(c.absent)) << c.absent.toStdString();
    }
}
