/*
 * Tests the administration service over real HTTP: logins and sessions, throttling, the master
 * cookie, refused bodies and parameters, front-end files and settings. The fixture's SetUp stores
 * a free port, writes a small front end and starts a new AdminServer, and the cases then send it
 * curl requests. Raw sockets take curl's place where a case must see an answer before the body is
 * sent, or needs many connections open together. Sessions and login failures are kept by client
 * address, so cases take fresh addresses to stay apart from one another. The last line runs the
 * cases on both database servers.
 */
#include "AdminServer.h"

#include "api/AdminRoutes.h"
#include "api/PasswordCheckPool.h"
#include "core/PasswordDigest.h"
#include "settings/HttpServiceSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/RawHttpClient.h"
#include "support/TestDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

const QString adminServiceTestPassword = QStringLiteral("Kopel864!");
const QString wrongPassword = QStringLiteral("Guess-Work-17");
const QString adminServiceTestLoginByQuery = QStringLiteral("/v2/login?login=admin&password=Kopel864%21");
const QString protectedPath = QStringLiteral("/v2/http-access/master-cookie");
const QStringList jsonType{QStringLiteral("-H"), QStringLiteral("Content-Type: application/json")};
const QByteArray unsupportedType = "The request body's content type is not one this resource takes";

// A body that is no JSON object gives an empty object, so a comparison with expected members fails
// instead of the parsing.
QJsonObject json(const HttpAnswer& answer)
{
    return QJsonDocument::fromJson(answer.body).object();
}

// The session id of a login answer, empty unless the cookie carries the expected attributes.
QString adminServiceTestSidOf(const HttpAnswer& answer)
{
    // Anchored at both ends: an attribute that is missing, added or in another place leaves the
    // capture empty. The id is matched in lowercase hexadecimal alone.
    static const QRegularExpression cookie(QStringLiteral(
        "^sid=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}); HttpOnly; SameSite=Strict; Path=/$"));
    return cookie.match(answer.headers.value(QStringLiteral("set-cookie"))).captured(1);
}

// Gives curl arguments that callers append to those of the session. Control characters in a text
// member are written as JSON escapes, so the argument itself stays plain text.
QStringList jsonBody(const QJsonObject& body)
{
    return jsonType + QStringList{QStringLiteral("--data-binary"), QString::fromUtf8(QJsonDocument(body).toJson())};
}

// A login with the password given by query, from the client address given.
QByteArray loginRequest(const QString& address, const QString& password)
{
    // The password stands in the request line, so it must be percent-encoded. The declared length
    // of 0 and the empty line complete the request, and the service need not wait for more.
    return "POST /v2/login?login=admin&password=" + QUrl::toPercentEncoding(password)
        + " HTTP/1.1\r\nHost: pacs\r\nX-Forwarded-For: " + address.toLatin1() + "\r\nContent-Length: 0\r\n\r\n";
}

// Requests sent at once, each on a connection of its own, whose answers are read afterwards.
class RequestsAtOnce {
public:
    RequestsAtOnce(quint16 port, const std::vector<QByteArray>& requests)
    {
        for (size_t i = 0; i < requests.size(); ++i) {
            // Starts all the connections before waiting for any, so that they open side by side.
            // The second loop then writes the requests in their order.
            m_sockets.push_back(std::make_unique<QTcpSocket>());
            m_sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            // A fatal gtest assertion cannot stand in a constructor, so a failed connection is
            // recorded and the loop goes on. The status of such a socket stays 0.
            EXPECT_TRUE(m_sockets[i]->waitForConnected(5000));
            m_sockets[i]->write(requests[i]);
            EXPECT_TRUE(m_sockets[i]->waitForBytesWritten(5000));
        }
    }

    // How many answers of the status (of any when 0) have arrived by now.
    int answeredSoFar(int status = 0)
    {
        int answered = 0;
        for (const auto& socket : m_sockets) {
            // No event loop runs here, and a QTcpSocket takes in arrived data when it is waited
            // on. A wait of 0 ms does that without blocking.
            if (socket->bytesAvailable() < statusLineBytes)
                socket->waitForReadyRead(0);
            // peek leaves the bytes in the socket, so later polls and the final pass in statuses
            // can read the same status line again.
            const int arrived = statusOf(socket->peek(statusLineBytes));
            answered += arrived != 0 && (status == 0 || arrived == status) ? 1 : 0;
        }
        return answered;
    }

    // The status of each answer in the order of the requests; 0 for none. Answers are awaited as
    // long as each comes within `stallMs` of the one before (or of the call): a machine busy with
    // other work may take long for all of them, but not for the next.
    std::vector<int> statuses(qint64 stallMs = 30000)
    {
        // Renewed whenever the count of answers grows. With 30000 ms, answers that come 20 seconds
        // apart are all awaited, however many there are, while a gap of 30 seconds ends the loop.
        QDeadlineTimer stalled(stallMs);
        for (int answered = answeredSoFar(); answered < int(m_sockets.size()) && !stalled.hasExpired();) {
            // Pauses between polls, so that waiting here does not take processor time from the
            // service under test.
            QThread::msleep(10);
            const int now = answeredSoFar();
            if (now > answered)
                stalled.setRemainingTime(stallMs);
            answered = now;
        }
        std::vector<int> statuses;
        // Sockets that have no answer when the loop ends give 0, so the result has one entry for
        // each request and its positions match theirs.
        for (const auto& socket : m_sockets)
            statuses.push_back(statusOf(socket->peek(statusLineBytes)));
        return statuses;
    }

private:
    // "HTTP/1.1 200"
    static constexpr int statusLineBytes = 12;

    // Skips the nine characters of the prefix and reads three digits: "HTTP/1.1 401" gives 401. An
    // empty buffer or another protocol version gives 0, which callers take as no answer.
    static int statusOf(const QByteArray& head) { return head.startsWith("HTTP/1.1 ") ? head.mid(9, 3).toInt() : 0; }

    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

long countOf(const std::vector<int>& statuses, int status)
{
    return std::count(statuses.begin(), statuses.end(), status);
}

// The service on a test database, with a front-end folder "admin" beside a file "secret", and
// loopback as its trusted proxy so that each case speaks from client addresses of its own.
class AdminServiceTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        HttpServiceSettings& settings = *HttpServiceSettings::instance();
        ASSERT_TRUE(settings.loadSettings());
        // Must be stored before the AdminServer is built, since its constructor takes the port
        // from these settings.
        ASSERT_TRUE(settings.set(HttpServiceSettings::httpPortKey, freeTcpPort(), false));
        // With loopback named as the proxy, the forwarding header that ask adds decides the client
        // address, so one machine can speak as many clients.
        ASSERT_TRUE(settings.set(HttpServiceSettings::trustedProxiesKey, QStringLiteral("127.0.0.1"), false));
        QDir(m_folder.path()).mkpath(QStringLiteral("admin/assets"));
        // Lies one level above the served folder, where a path that climbs out would find it. The
        // test of front-end files asks for it.
        write(QStringLiteral("secret"), "top secret");
        write(QStringLiteral("admin/index.html"), "<html>front end</html>");
        write(QStringLiteral("admin/assets/app.js"), "let app;");
        m_server = std::make_unique<AdminServer>(m_folder.filePath(QStringLiteral("admin")), m_peers);
        ASSERT_TRUE(m_server->isListening());
    }

    void write(const QString& name, const QByteArray& content) const
    {
        // The file is flushed and closed when this object goes out of scope, so its content is on
        // disk when the helper returns. A failed open ends the helper, not the caller.
        QFile file(m_folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    HttpAnswer ask(const QString& method, const QString& path, const QString& address,
                   const QStringList& more = {}) const
    {
        return m_server->request(method, path, fromAddress(address) + more);
    }

    // The requests from the address through one curl run, in order.
    std::vector<HttpAnswer> askEach(const QString& address, std::vector<AdminServer::Request> requests) const
    {
        // The vector is the method's own copy, so the caller's requests keep their arguments and
        // can still be used in failure messages.
        for (AdminServer::Request& request : requests)
            request.arguments = fromAddress(address) + request.arguments;
        return m_server->requestEach(requests);
    }

    // A fresh session of the address; empty when the login failed.
    QString login(const QString& address) const
    {
        return adminServiceTestSidOf(ask(QStringLiteral("POST"), adminServiceTestLoginByQuery, address));
    }

    int statusWithSid(const QString& address, const QString& sid, const QString& path = protectedPath) const
    {
        return ask(QStringLiteral("GET"), path, address, withCookie(QStringLiteral("sid=") + sid)).status;
    }

    // Members are destroyed in reverse order, so the server goes first, while the peers cache it
    // refers to, the folder it serves and the database still exist. Keep m_server last when adding
    // members.
    TestDatabase m_db{GetParam()};
    LogCapture m_log;
    QTemporaryDir m_folder;
    AETitlesCache m_peers;
    std::unique_ptr<AdminServer> m_server;
};

}  // namespace

TEST_P(AdminServiceTest, LoginByQueryFormOrJsonGivesAStrictSessionCookieAndLogsNoPassword)
{
    // An empty list stands for the login by query, the second is a URL-encoded form and the third
    // JSON. The form gives the login name in capitals, so names must match without regard to case.
    const QStringList bodies[] = {
        {},
        {QStringLiteral("--data-urlencode"), QStringLiteral("login=ADMIN"), QStringLiteral("--data-urlencode"),
         QStringLiteral("password=") + adminServiceTestPassword},
        jsonBody({{"login", "admin"}, {"password", adminServiceTestPassword}}),
    };
    for (const QStringList& body : bodies) {
        const QString address = freshClientAddress();
        // The form and JSON logins use the bare path, so their bodies are the sole source of the
        // login data.
        const QString path = body.isEmpty() ? adminServiceTestLoginByQuery : QStringLiteral("/v2/login");
        const HttpAnswer answer = ask(QStringLiteral("POST"), path, address, body);
        EXPECT_EQ(answer.status, 200) << body.join(' ').toStdString();
        EXPECT_TRUE(answer.body.isEmpty());
        const QString sid = adminServiceTestSidOf(answer);
        ASSERT_FALSE(sid.isEmpty()) << answer.headers.value("set-cookie").toStdString();
        // Uses the new sid from the same address, which shows that the cookie opens a session and
        // does not merely look right.
        EXPECT_EQ(statusWithSid(address, sid), 200);
    }
    // The password in a form field that the JSON reader ignores, and a wrong one by query.
    EXPECT_EQ(ask("POST", "/v2/login", freshClientAddress(),
                  jsonBody({{"login", "admin"}, {"pass", adminServiceTestPassword}}))
                  .status,
              401);
    EXPECT_EQ(ask("POST", "/v2/login?login=admin&password=" + wrongPassword, freshClientAddress()).status, 401);

    // Finding no password means something just when the logins have reached the log, so a line
    // about one of them is awaited first.
    ASSERT_TRUE(m_log.waitFor(QStringLiteral("POST /v2/login")));
    // The query carries the password percent-encoded, so that spelling is looked for beside the
    // plain one.
    for (const QString& secret : {adminServiceTestPassword, wrongPassword, QStringLiteral("Kopel864%21")})
        EXPECT_EQ(m_log.count(secret), 0) << secret.toStdString();
}

// A client that holds its body back until it is told to go on (curl does so above 1 MiB, or when
// asked) logs in also when the connection closes after the answer, and over HTTP/1.0.
TEST_P(AdminServiceTest, ALoginThatWaitsForLeaveToSendItsBodyIsAnswered)
{
    // With this header curl sends the head and holds the body back until it gets "100 Continue" or
    // its own waiting time ends.
    const QStringList waits{QStringLiteral("-H"), QStringLiteral("Expect: 100-continue")};
    const QStringList body = jsonBody({{"login", "admin"}, {"password", adminServiceTestPassword}});
    for (const QStringList& options : {QStringList{"-H", "Connection: close"}, QStringList{"--http1.0"}}) {
        const QString address = freshClientAddress();
        const HttpAnswer answer
            = ask(QStringLiteral("POST"), QStringLiteral("/v2/login"), address, options + waits + body);
        EXPECT_EQ(answer.status, 200) << options.join(' ').toStdString();
        const QString sid = adminServiceTestSidOf(answer);
        ASSERT_FALSE(sid.isEmpty()) << options.join(' ').toStdString();
        // This request comes from a new curl run, so the session must outlast the connection on
        // which it was made.
        EXPECT_EQ(statusWithSid(address, sid), 200) << options.join(' ').toStdString();
    }
}

// What the service refuses from a request's head alone is refused before the client that holds
// its body back sends it: the answer comes in place of "100 Continue", and the connection closes.
TEST_P(AdminServiceTest, RequestsRefusedFromTheirHeadAreAnsweredBeforeTheirBodyIsAskedFor)
{
    const QString address = freshClientAddress();
    const QByteArray session = "Cookie: sid=" + login(address).toLatin1() + "\r\n";
    struct Case {
        QByteArray requestLine;
        QByteArray cookie;
        // The length the head declares. The body itself is not sent, so a 413 can rest on this
        // number alone.
        qint64 length;
        int status;
    };
    // The last two rows are the counterpart of the refusals: the service accepts these heads and
    // answers 100. The settings login path appears both ways, 401 without a session and 100 with
    // one, so the cookie alone makes the difference there.
    const QList<Case> cases{
        {"PUT /v2/login/settings", {}, 100, 401},      {"POST /v2/no-such-route", session, 100, 404},
        {"PUT /v2/about", session, 100, 405},          {"PUT /v2/settings", session, 5 * 1024 * 1024, 413},
        {"PUT /v2/login/settings", session, 100, 100}, {"POST /v2/login", {}, 100, 100},
    };
    for (const Case& c : cases) {
        RawHttpClient client(m_server->port());
        ASSERT_TRUE(client.send(c.requestLine + " HTTP/1.1\r\nHost: pacs\r\nX-Forwarded-For: " + address.toLatin1()
                                + "\r\n" + c.cookie
                                + "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: "
                                + QByteArray::number(c.length) + "\r\n\r\n"))
            << c.requestLine.toStdString();
        const std::optional<RawAnswer> answer = client.read();
        // Fatal, because the answer is dereferenced below and would be empty if nothing came.
        ASSERT_TRUE(answer) << c.requestLine.toStdString();
        EXPECT_EQ(answer->status, c.status) << c.requestLine.toStdString();
        // After a 100 the service still waits for the body, so the closing of the connection is
        // checked for the refusals alone.
        if (c.status != 100) {
            EXPECT_TRUE(client.closedByServer()) << c.requestLine.toStdString();
        }
    }
}

TEST_P(AdminServiceTest, RepeatedFailuresThrottleTheAddressOnly)
{
    const QString address = freshClientAddress();
    const QString wrong = QStringLiteral("/v2/login?login=admin&password=") + wrongPassword;
    QElapsedTimer sinceLastFailure;
    // Five wrong logins in a row are each checked and answered 401. The delay applies to the
    // request that follows them.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const HttpAnswer answer = ask(QStringLiteral("POST"), wrong, address);
        // Restarted after each answer, so after the loop it measures from the fifth failure.
        sinceLastFailure.start();
        EXPECT_EQ(answer.status, 401) << attempt;
        EXPECT_TRUE(answer.body.isEmpty());
        // A browser that gets this header with a 401 opens its own password prompt over the front
        // end's login page.
        EXPECT_FALSE(answer.headers.contains(QStringLiteral("www-authenticate")));
    }
    // Even the right password waits now; another address does not.
    const HttpAnswer throttled = ask(QStringLiteral("POST"), adminServiceTestLoginByQuery, address);
    // Read before the login from the other address, so that the time of that login is not counted.
    const qint64 asked = sinceLastFailure.elapsed();
    EXPECT_FALSE(login(freshClientAddress()).isEmpty());
    // Skips when the throttled answer is missing and the delay may have run out: a 200 after 1500
    // ms is skipped, while a 200 after 300 ms goes on and fails below. A 429 is checked however
    // long it took.
    if (throttled.status != 429 && asked > 1000)
        GTEST_SKIP() << "the machine took longer than the one-second delay to ask again";
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.headers.value(QStringLiteral("retry-after")), QStringLiteral("1"));
}

// Every attempt counts before its password is checked: however many come at once, no more
// passwords are checked than the throttle lets pass in a row (each checked one answers 401).
TEST_P(AdminServiceTest, LoginsAtOnceFromOneAddressCheckNoMorePasswordsThanTheThrottleAllows)
{
    // The request is built once and copied thirty times, so all of them come from the same fresh
    // address and share one count of failures.
    const std::vector<QByteArray> logins(30, loginRequest(freshClientAddress(), wrongPassword));
    const std::vector<int> statuses = RequestsAtOnce(m_server->port(), logins).statuses();
    // The failures that are free of delay and the one that starts the first delay are answered
    // 401, the rest 429. If five are checked, as in the test before this one, 25 are refused. The
    // two counts add up to 30, so an unanswered connection fails the test too.
    EXPECT_EQ(countOf(statuses, 401), LoginThrottle::freeFailures + 1);
    EXPECT_EQ(countOf(statuses, 429), 30 - LoginThrottle::freeFailures - 1);
}

// Checks at the work factor of an installation take a fifth of a second each. Logins from many
// addresses at once wait for the password check threads, or are told at once to come back when too
// many wait, while the connection threads go on serving everything else: another request is
// answered before any of the checks ends.
TEST_P(AdminServiceTest, SlowPasswordChecksHoldUpNoOtherRequest)
{
    // Made with the default number of iterations, so that one check takes long enough for the
    // other request to overtake it.
    const QString digest = PasswordDigest::make(adminServiceTestPassword, PasswordDigest::defaultIterations);
    ASSERT_TRUE(HttpServiceSettings::instance()->set(HttpServiceSettings::webPasswordKey, digest, false));
    // What one check takes on this machine now: a machine busy with other work slows the checks on
    // the pool alike. The load may change meanwhile: the answers are awaited as long as they come.
    QElapsedTimer reference;
    reference.start();
    // Timed with a wrong password, as the logins below send one. The result is of no interest
    // here.
    PasswordDigest::matches(digest, wrongPassword);
    const qint64 checkMs = reference.elapsed();
    // Eight more logins than the pool accepts at a time, so that some must be turned away with 503
    // while the checks run.
    constexpr int loginCount = PasswordCheckPool::maxUnderWay + 8;
    std::vector<QByteArray> logins;
    // Each login has an address of its own; from a shared one the throttle would answer 429 and
    // few checks would reach the pool.
    for (int i = 0; i < loginCount; ++i)
        logins.push_back(loginRequest(freshClientAddress(), wrongPassword));
    // The constructor returns after writing all the logins, so the plain request on the next line
    // is sent behind them and has to overtake their checks.
    RequestsAtOnce checks(m_server->port(), logins);
    RequestsAtOnce other(m_server->port(), {"GET / HTTP/1.1\r\nHost: pacs\r\n\r\n"});
    EXPECT_EQ(other.statuses(), std::vector<int>{200});
    // Polls once without waiting. Logins turned away with 503 may have been answered by now and
    // are not counted; a 401 would mean that a check had already ended.
    EXPECT_EQ(checks.answeredSoFar(401), 0) << "a check ended before the other request was answered";

    // Widens the allowed gap between answers by four measured checks: at 200 ms for one check it
    // is 30800 ms.
    const std::vector<int> statuses = checks.statuses(30000 + 4 * checkMs);
    // Each login is either checked or turned away, so the two counts must cover them all. A
    // connection without an answer has status 0 and would make the sum too small.
    EXPECT_EQ(countOf(statuses, 401) + countOf(statuses, 503), loginCount);
    EXPECT_GE(countOf(statuses, 503), 1);
    // A login with the right password succeeds after the burst, so the pool accepts work again
    // once its checks are done.
    EXPECT_FALSE(login(freshClientAddress()).isEmpty());
    std::cout << "one password check took " << checkMs << " ms here" << std::endl;
}

// Documents (JSON, forms, INI text) have some kilobytes: a body beyond the limit is refused before
// anything parses it, and before it is read when its type says it is one.
TEST_P(AdminServiceTest, DocumentBodiesOverTheLimitAre413)
{
    const QString address = freshClientAddress();
    const QStringList session = withCookie(QStringLiteral("sid=") + login(address));
    // The body lies in a file because two megabytes are too much for a command line. curl reads it
    // from there when the name follows "@".
    const QString big = m_folder.filePath(QStringLiteral("big.json"));
    // Well-formed JSON, so that a refusal must come from its size and not from its syntax.
    write(QStringLiteral("big.json"), "{\"a\": \"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}");
    const QByteArray reason = "The request body is larger than this server takes";
    // The first path appears with two types, since the settings can be sent as JSON or as text and
    // the limit holds for both.
    const std::pair<const char*, const char*> cases[] = {
        {"/v2/settings", "application/json"},
        {"/v2/settings", "text/plain"},
        {"/v2/logs/settings", "application/json"},
        {"/v2/login/settings", "application/json"},
    };
    for (const auto& [path, type] : cases) {
        const HttpAnswer answer
            = ask(QStringLiteral("PUT"), QLatin1String(path), address,
                  session + QStringList{"-H", QStringLiteral("Content-Type: ") + type, "--data-binary", "@" + big});
        EXPECT_EQ(answer.status, 413) << path << " " << type;
        EXPECT_EQ(answer.body, reason) << path << " " << type;
    }
    // Logging in needs no session, so the limit must hold for a client that has none.
    const HttpAnswer loginAnswer = ask(QStringLiteral("POST"), QStringLiteral("/v2/login"), freshClientAddress(),
                                       jsonType + QStringList{"--data-binary", "@" + big});
    EXPECT_EQ(loginAnswer.status, 413);
    EXPECT_EQ(loginAnswer.body, reason);
    // A route that takes its body as JSON whatever its type reads it: the JSON reader refuses it.
    const HttpAnswer read = ask(
        QStringLiteral("PUT"), QStringLiteral("/v2/modules/http/import-settings"), address,
        session
            + QStringList{"-H", "Content-Type: application/octet-stream", "-H", "Expect:", "--data-binary", "@" + big});
    // The empty Expect header in this request stops curl from waiting for leave, so it sends the
    // body at once and the service meets the limit while taking it in.
    EXPECT_EQ(read.status, 413);
    EXPECT_EQ(read.body, reason);
    // The last element of session is "Cookie: sid=" with the id behind it, and section returns
    // what follows the first "=". The refused bodies have not ended the session.
    EXPECT_EQ(statusWithSid(address, session.last().section('=', 1)), 200);
}

TEST_P(AdminServiceTest, ProtectedPathsNeedTheSessionOfTheirAddress)
{
    const QString address = freshClientAddress();
    const QString sid = login(address);
    ASSERT_FALSE(sid.isEmpty());
    struct Case {
        const char* method;
        QString path;
        QString cookie;  // no header when empty
        int status;
    };
    // The cookie's name and the id are both matched with regard to case, while another cookie in
    // front and blanks around are accepted. "/v2abc" is protected although it just begins like
    // "/v2". OPTIONS passes with and without a session, and "/" belongs to the front end, which
    // needs none.
    const Case cases[] = {
        {"GET", protectedPath, QString(), 401},
        {"GET", "/v2", QString(), 401},
        {"GET", "/v2abc", QString(), 401},
        {"PUT", "/v2/login/settings", QString(), 401},
        {"OPTIONS", "/v2/aetitles", QString(), 200},
        {"GET", protectedPath, "theme=dark; sid=" + sid, 200},
        {"GET", protectedPath, "  sid=" + sid + "  ", 200},
        {"GET", protectedPath, "SID=" + sid, 401},
        {"GET", protectedPath, "sid=" + sid.toUpper(), 401},
        {"GET", protectedPath, "master=", 401},
        {"OPTIONS", "/v2/aetitles", "sid=" + sid, 200},
        {"GET", "/v2/no-such-route", "sid=" + sid, 404},
        {"GET", "/", QString(), 200},
    };
    std::vector<AdminServer::Request> requests;
    // An empty cookie text means no Cookie header at all, which is not the same as sending an
    // empty one.
    for (const Case& c : cases)
        requests.push_back({c.method, c.path, c.cookie.isEmpty() ? QStringList() : withCookie(c.cookie)});
    const std::vector<HttpAnswer> answers = askEach(address, requests);
    // Fatal, because the loop below uses the index of an answer to look up its case.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(answers[i].status, c.status)
            << c.method << ' ' << c.path.toStdString() << ' ' << c.cookie.toStdString();
        // A refusal for want of a session carries no text, so the body is checked for these rows
        // alone.
        if (c.status == 401) {
            EXPECT_TRUE(answers[i].body.isEmpty());
        }
    }
    // A browser's CORS preflight carries no cookie and is answered with the CORS lines.
    const HttpAnswer preflight = ask("OPTIONS", QStringLiteral("/v2/studies"), address,
                                     {QStringLiteral("-H"), QStringLiteral("Access-Control-Request-Method: DELETE"),
                                      QStringLiteral("-H"), QStringLiteral("Origin: http://viewer.example")});
    // Answered without a session, since a browser sends the preflight before the real request and
    // takes a 401 as a refusal.
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header(QStringLiteral("access-control-allow-origin")), QStringLiteral("*"));
    EXPECT_TRUE(preflight.body.isEmpty());
    // The same sid from another address: that address has no session.
    EXPECT_EQ(statusWithSid(freshClientAddress(), sid), 401);
    // The wording shows which check refused the request: the address holds no session, as opposed
    // to holding one with another sid or one that has expired.
    EXPECT_TRUE(m_log.contains(QStringLiteral("checkSession: there no session for ip 10.77.")));
}

TEST_P(AdminServiceTest, ASecondLoginFromOneAddressEndsTheFirstSession)
{
    const QString address = freshClientAddress();
    const QString first = login(address);
    const QString second = login(address);
    // If the first login had failed, its empty sid would be refused below for the wrong reason.
    ASSERT_FALSE(first.isEmpty());
    ASSERT_NE(first, second);
    EXPECT_EQ(statusWithSid(address, first), 401);
    EXPECT_EQ(statusWithSid(address, second), 200);
    // The address still holds a session, the second one, so the log speaks of a wrong sid and not
    // of a missing session.
    EXPECT_TRUE(m_log.contains(QStringLiteral("checkSession: wrong sid for ip ") + address));
}

TEST_P(AdminServiceTest, AnExpiredSessionIsRefused)
{
    // A lifetime below zero makes every session expire as it is made.
    ASSERT_TRUE(HttpServiceSettings::instance()->setWebLifetime(-1));
    const QString address = freshClientAddress();
    const QString sid = login(address);
    // The login itself succeeds and gives a sid. The expiry shows at the next request, when the
    // session is looked up.
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_EQ(statusWithSid(address, sid), 401);
    EXPECT_TRUE(m_log.contains(QStringLiteral("checkSession: session timeout for ip ") + address));
}

TEST_P(AdminServiceTest, TheMasterCookieWorksOnlyFromItsAddress)
{
    const QString admin = freshClientAddress();
    const QString sid = login(admin);
    const HttpAnswer made
        = ask(QStringLiteral("POST"), "/v2/http-access/master-cookie/update", admin, withCookie("sid=" + sid));
    ASSERT_EQ(made.status, 200);
    const QString master = json(made).value("masterCookie").toString();
    // The usual text form of a UUID: 32 hexadecimal digits and four hyphens.
    ASSERT_EQ(master.size(), 36);
    // Sent in capitals on purpose: the master cookie is matched without regard to case, unlike the
    // sid, which is refused in capitals.
    const QStringList masterCookie = withCookie(QStringLiteral("master=") + master.toUpper());
    // Before an acceptable address is set, the cookie works from an address that has never logged
    // in.
    EXPECT_EQ(ask("GET", protectedPath, freshClientAddress(), masterCookie).status, 200);

    // From here on one address is named as acceptable. The same cookie must then work from it and
    // be refused from another fresh address.
    const QString acceptable = freshClientAddress();
    const HttpAnswer limited = ask("PUT", "/v2/http-access/acceptable-address", admin,
                                   withCookie("sid=" + sid) + jsonBody({{"address", acceptable}}));
    ASSERT_EQ(limited.status, 200);
    EXPECT_EQ(json(limited), QJsonObject({{"address", acceptable}}));
    EXPECT_EQ(ask("GET", protectedPath, acceptable, masterCookie).status, 200);
    EXPECT_EQ(ask("GET", protectedPath, freshClientAddress(), masterCookie).status, 401);
    // A direct peer that is no trusted proxy is its own client address.
    EXPECT_EQ(m_server->request("GET", protectedPath, masterCookie + QStringList{"--interface", "127.0.0.2"}).status,
              401);

    EXPECT_EQ(ask("DELETE", "/v2/http-access/master-cookie", admin, withCookie("sid=" + sid)).status, 204);
    // Asked from the acceptable address, where the cookie worked before, so the refusal can come
    // from the deletion alone.
    EXPECT_EQ(ask("GET", protectedPath, acceptable, masterCookie).status, 401);
    // The session of the administrator does not depend on the master cookie and outlives its
    // deletion; the value is then shown as empty text.
    const HttpAnswer shown = ask("GET", protectedPath, admin, withCookie("sid=" + sid));
    EXPECT_EQ(json(shown), QJsonObject({{"canChange", true}, {"masterCookie", ""}}));
}

TEST_P(AdminServiceTest, AcceptableAddressAnswers)
{
    const QString admin = freshClientAddress();
    const QStringList session = withCookie("sid=" + login(admin));
    struct Case {
        QStringList body;
        int status;
        QByteArray answer;
    };
    // An address given as empty text is accepted, while an object without the member is refused.
    // The last row shows that the type must match as a whole: "application/jsonp" begins with the
    // right type and is still 415.
    const Case cases[] = {
        {jsonBody({{"address", ""}}), 200, "{\n    \"address\": \"\"\n}\n"},
        {jsonBody({}), 400, "Address is empty"},
        {{"-H", "Content-Type: text/plain", "--data-binary", "{\"address\": \"x\"}"}, 415, unsupportedType},
        {{"-H", "Content-Type: application/jsonp", "--data-binary", "{\"address\": \"x\"}"}, 415, unsupportedType},
    };
    std::vector<AdminServer::Request> requests;
    for (const Case& c : cases)
        requests.push_back({"PUT", "/v2/http-access/acceptable-address", session + c.body});
    const std::vector<HttpAnswer> answers = askEach(admin, requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].body.join(' ').toStdString();
        // Compared byte by byte, so the indentation and the final line break of the JSON answer
        // are part of what is expected.
        EXPECT_EQ(answers[i].body, cases[i].answer);
    }
    // Deleting succeeds although the address is already empty after the first row, and the reading
    // below shows it unchanged.
    EXPECT_EQ(ask("DELETE", "/v2/http-access/acceptable-address", admin, session).status, 204);
    EXPECT_EQ(json(ask("GET", "/v2/http-access/acceptable-address", admin, session)),
              QJsonObject({{"address", ""}, {"canChange", true}}));
}

TEST_P(AdminServiceTest, ChangingTheLoginDataEndsOtherSessionsAndTheMasterCookie)
{
    const QString admin = freshClientAddress();
    const QString other = freshClientAddress();
    const QString sid = login(admin);
    const QString otherSid = login(other);
    const QStringList session = withCookie("sid=" + sid);
    const QString master
        = json(ask("POST", "/v2/http-access/master-cookie/update", admin, session)).value("masterCookie").toString();
    // An empty master cookie would be refused below in either case, and the test would then show
    // nothing about the change.
    ASSERT_FALSE(master.isEmpty());

    // The current login is given in capitals and the new one in mixed case. The login at the end
    // of the test uses small letters, so both comparisons must ignore case.
    const QJsonObject change{{"newLogin", "Chief.Admin"},
                             {"newPassword", "N3w-Secret"},
                             {"currentLogin", "ADMIN"},
                             {"currentPassword", adminServiceTestPassword}};
    // A charset parameter behind the media type must not turn the request into a 415.
    const HttpAnswer changed = ask("PUT", "/v2/login/settings", admin,
                                   session
                                       + QStringList{"-H", "Content-Type: application/json; charset=utf-8",
                                                     "--data-binary", QJsonDocument(change).toJson()});
    ASSERT_EQ(changed.status, 200);
    // The session that made the change goes on, while the other one ends. The master cookie is
    // tried from the other address, which no longer has a session that could let it in.
    EXPECT_EQ(statusWithSid(admin, sid), 200);
    EXPECT_EQ(statusWithSid(other, otherSid), 401);
    EXPECT_EQ(ask("GET", protectedPath, other, withCookie("master=" + master)).status, 401);
    // The old login data is refused and the new data accepted, both from fresh addresses, so no
    // earlier session plays a part.
    EXPECT_EQ(ask("POST", adminServiceTestLoginByQuery, freshClientAddress()).status, 401);
    EXPECT_EQ(ask("POST", "/v2/login?login=chief.admin&password=N3w-Secret", freshClientAddress()).status, 200);
    // The new password was sent once in a JSON body and once in a query, and must reach the log by
    // neither way.
    EXPECT_EQ(m_log.count(QStringLiteral("N3w-Secret")), 0);
}

TEST_P(AdminServiceTest, RefusedLoginDataChanges)
{
    const QString admin = freshClientAddress();
    const QStringList session = withCookie("sid=" + login(admin));
    // The new login is a QJsonValue, not a text, so that one row can pass the number 7.
    const auto change = [](const QJsonValue& newLogin, const QString& newPassword, const QString& currentPassword) {
        return QJsonObject{{"newLogin", newLogin},
                           {"newPassword", newPassword},
                           {"currentLogin", "admin"},
                           {"currentPassword", currentPassword}};
    };
    struct Case {
        const char* name;
        QString contentType;
        QJsonObject body;
        int status;
        QByteArray answer;
    };
    // Rows built by the helper depart from an acceptable change in one respect, so the answer
    // points to that rule. "new-secret1" lacks a capital letter, while "N3w Secret!" has one and
    // fails for its space. The row with a single member lacks three, and the answer names
    // newPassword.
    const Case cases[] = {
        {"plain text", "text/plain", change("boss", "N3w-Secret", adminServiceTestPassword), 415, unsupportedType},
        {"substring only", "application/json-patch", change("boss", "N3w-Secret", adminServiceTestPassword), 415,
         unsupportedType},
        {"login not text", "application/json", change(7, "N3w-Secret", adminServiceTestPassword), 400,
         "Data is not string"},
        {"empty password", "application/json", change("boss", "", adminServiceTestPassword), 400,
         "One of login data is empty"},
        {"missing member", "application/json", {{"newLogin", "boss"}}, 400, "request json has no newPassword"},
        {"wrong current", "application/json", change("boss", "N3w-Secret", wrongPassword), 401, ""},
        {"login too short", "application/json", change("b", "N3w-Secret", adminServiceTestPassword), 400,
         "request json has an invalid newLogin"},
        {"weak password", "application/json", change("boss", "new-secret1", adminServiceTestPassword), 400,
         "request json has an invalid newPassword"},
        {"space in password", "application/json", change("boss", "N3w Secret!", adminServiceTestPassword), 400,
         "request json has an invalid newPassword"},
    };
    std::vector<AdminServer::Request> requests;
    // All rows use one session, and rows follow the one with the wrong current password. They
    // expect 400, so that 401 must not end the session.
    for (const Case& c : cases) {
        requests.push_back({"PUT", "/v2/login/settings",
                            session
                                + QStringList{"-H", "Content-Type: " + c.contentType, "--data-binary",
                                              QJsonDocument(c.body).toJson()}});
    }
    const std::vector<HttpAnswer> answers = askEach(admin, requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].name;
        EXPECT_EQ(answers[i].body, cases[i].answer) << cases[i].name;
    }
    // The old login data still works, so none of the refused changes was stored.
    EXPECT_FALSE(login(freshClientAddress()).isEmpty());
}

TEST_P(AdminServiceTest, EveryRowIsServedByItsHandler)
{
    const QString admin = freshClientAddress();
    const QStringList session = withCookie("sid=" + login(admin));
    // Finds the placeholders of a route template, which are replaced by "0":
    // "/v2/studies/{study-uid}" becomes "/v2/studies/0".
    static const QRegularExpression parameter(QStringLiteral("\\{[^}]+\\}"));
    std::vector<AdminServer::Request> requests;
    // Takes each path by value, because replace changes the text in place.
    for (QString path : adminRouteReadPaths(m_server->services()))
        requests.push_back({"GET", path.replace(parameter, QStringLiteral("0")), session});
    const std::vector<HttpAnswer> answers = askEach(admin, requests);
    ASSERT_EQ(answers.size(), requests.size());
    // 501 would mean that a row of the route table has no handler. Other statuses pass, since the
    // id "0" need not exist and may well give a 404.
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_NE(answers[i].status, 501) << requests[i].path.toStdString();
    // A row without a callback for the method.
    EXPECT_EQ(ask("GET", "/v2/login", admin).status, 405);
}

// A NUL in a path or query parameter is refused with its reason before any handler runs, on every
// route and on both database servers (PostgreSQL would cut the statement at it).
TEST_P(AdminServiceTest, ANulInAPathOrQueryParameterIsRefusedOnEveryRoute)
{
    const QString admin = freshClientAddress();
    const QStringList session = withCookie("sid=" + login(admin));
    // The group captures the name between the braces, which the expected reason has to repeat.
    static const QRegularExpression parameter(QStringLiteral("\\{([^}]+)\\}"));
    std::vector<AdminServer::Request> requests;
    std::vector<QByteArray> reasons;
    // Adds a request and its reason together, so that both lists stay in step and reasons[i]
    // belongs to requests[i].
    const auto refused = [&](const char* method, const QString& path, const QString& name) {
        requests.push_back({QLatin1String(method), path, session});
        reasons.push_back(QStringLiteral("The path parameter %1 holds a NUL character").arg(name).toUtf8());
    };
    // Every read route, with a NUL in each of its parameters in turn (the others "1").
    for (const QString& pathTemplate : adminRouteReadPaths(m_server->services())) {
        // Runs over the template, which stays as it is, while a copy is edited for each name.
        QRegularExpressionMatchIterator names = parameter.globalMatch(pathTemplate);
        while (names.hasNext()) {
            const QString name = names.next().captured(1);
            QString path = pathTemplate;
            // Fills the named parameter first, then the rest. "/x/{p}/y/{q}" gives two requests,
            // "/x/a%00b/y/1" for p and "/x/1/y/a%00b" for q. In the other order no placeholder
            // would be left for the NUL.
            path.replace(QLatin1Char('{') + name + QLatin1Char('}'), QStringLiteral("a%00b"));
            refused("GET", path.replace(parameter, QStringLiteral("1")), name);
        }
    }
    // Guards against a route list that comes back empty or too short, with which the loops would
    // pass without testing much.
    ASSERT_GE(requests.size(), 16u);
    // Routes that change things.
    const struct {
        const char* method;
        const char* path;
        const char* name;
    } changes[] = {
        {"DELETE", "/v2/studies/a%00b", "study-uid"},
        {"POST", "/v2/studies/a%00b/move", "study-uid"},
        {"DELETE", "/v2/series/a%00b", "series-uid"},
        {"DELETE", "/v2/events/a%00b", "event-id"},
        {"POST", "/v2/events/a%00b/restart", "event-id"},
        {"DELETE", "/v2/mwl/1/steps/a%00b", "step-id"},
        {"POST", "/v2/mwl/a%00b/steps/1/reset", "procedure-uid"},
        {"PUT", "/v2/aetitles/a%00b", "aetitle-id"},
        {"DELETE", "/v2/storages/a%00b", "storage-id"},
        {"DELETE", "/v2/tasks/schedule/a%00b", "schedule-id"},
        {"PUT", "/v2/hl7/settings/a%00b", "host-id"},
    };
    for (const auto& change : changes)
        refused(change.method, QLatin1String(change.path), QLatin1String(change.name));
    // Query values have a reason of their own wording, so these two are added directly. The second
    // value consists of the NUL alone, which must not pass for an empty value.
    requests.push_back({"GET", "/v2/events?event-type=a%00b", session});
    reasons.push_back("The value of event-type holds a NUL character");
    requests.push_back({"GET", "/v2/mwl?patient-name=%00", session});
    reasons.push_back("The value of patient-name holds a NUL character");

    const std::vector<HttpAnswer> answers = askEach(admin, requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string request = (requests[i].method + QLatin1Char(' ') + requests[i].path).toStdString();
        EXPECT_EQ(answers[i].status, 400) << request;
        // Start and end are checked separately, so further text may stand between them as long as
        // the answer does not break off or go on after the last reason.
        EXPECT_TRUE(answers[i].body.startsWith(reasons[i])) << request << ": " << answers[i].body.toStdString();
        EXPECT_TRUE(answers[i].body.endsWith(" holds a NUL character")) << request;
    }
    // An encoded "%00" text is no NUL: the route answers as for any unknown study.
    EXPECT_EQ(ask("GET", "/v2/studies/a%2500b", admin, session).status, 404);
}

// A client's mistake in a body is a 4xx with its reason as text, never a 500, and nothing of the
// body is stored, on both database servers: a NUL in a text (PostgreSQL refuses one, MariaDB would
// keep it), a text longer than its column, a body without any member it needs, a body that is no
// JSON or of another type.
TEST_P(AdminServiceTest, MistakesInBodiesAreRefusedWithTheirReasonAndNothingIsStored)
{
    struct Case {
        const char* method;
        QString path;
        QByteArray contentType;
        QByteArray body;
        int status;
        QByteArray reason;
    };
    ASSERT_TRUE(loadAllSettingsNow());
    const QString admin = freshClientAddress();
    const QStringList session = withCookie("sid=" + login(admin));
    // A peer that the service accepts. The rows below change one member of it at a time, so a
    // refusal can come from that member alone.
    const QJsonObject peer{{"title", "PEER"}, {"address", "127.0.0.1"}, {"port", 104}, {"type", "DICOM"}};
    const HttpAnswer created = ask("POST", "/v2/aetitles", admin, session + jsonBody(peer));
    // The rows with PUT need an existing peer, and its id comes from this answer.
    ASSERT_EQ(created.status, 201);
    const QString peerPath = QStringLiteral("/v2/aetitles/%1").arg(json(created).value("id").toInt());
    const auto peerWith = [&peer](const char* member, const QString& value) {
        QJsonObject body = peer;
        body.insert(QLatin1String(member), value);
        return QJsonDocument(body).toJson();
    };
    const auto procedureWith = [](const QJsonObject& step, const QString& patientId) {
        return QJsonDocument(QJsonObject{{"studyUid", "1.2.3.4"}, {"patientId", patientId}, {"step", QJsonArray{step}}})
            .toJson();
    };
    // QJsonDocument writes the NUL as an escape, so it passes through a curl argument, which could
    // not hold a raw one, and becomes a NUL again when the service parses the text.
    const QString nul = QStringLiteral("a") + QChar::Null + QStringLiteral("b");
    const QByteArray noMember = "request json has none of taskType, dayOfWeek, startTime, endTime";
    const QByteArray asJson = "application/json";
    // Several lengths lie one past their limit: 1025 characters against 1024, and 769 against 768.
    // The messages about broken JSON give a position: "{" and "[" are found unfinished at byte 1,
    // an empty body fails at byte 0. In the last three rows the type is wrong, and 415 comes
    // before any complaint about the content.
    const Case cases[] = {
        {"PUT", peerPath, asJson, peerWith("certFile", QString(5000, 'c')), 400,
         "request json has a certFile of more than 1024 characters"},
        {"POST", "/v2/aetitles", asJson, peerWith("certFile", QString(1025, 'c')), 400,
         "request json has a certFile of more than 1024 characters"},
        {"POST", "/v2/aetitles", asJson, peerWith("description", QString(1025, 'd')), 400,
         "request json has a description of more than 1024 characters"},
        {"PUT", peerPath, asJson, peerWith("certFile", nul + ".crt"), 400,
         "request json has a NUL character in certFile"},
        {"POST", "/v2/aetitles", asJson, peerWith("description", nul), 400,
         "request json has a NUL character in description"},
        {"PUT", "/v2/modules/dicom/tls/certs", asJson,
         QJsonDocument(QJsonObject{{"certDirPath", m_folder.filePath(nul)}}).toJson(), 400,
         "request json has a NUL character in certDirPath"},
        {"PUT", "/v2/settings", asJson, QJsonDocument(QJsonObject{{"os", "linux"}, {"smtp/smtpUser", nul}}).toJson(),
         400, "request json has a NUL character in smtp/smtpUser"},
        {"POST", "/v2/mwl", asJson, procedureWith({{"modality", nul}}, "P1"), 400,
         "request json has a NUL character in step[0].modality"},
        {"POST", "/v2/mwl", asJson, procedureWith({{"modality", "CT"}}, QString(769, 'p')), 400,
         "request json has a patientId of more than 768 characters"},
        {"POST", "/v2/storages", asJson,
         QJsonDocument(QJsonObject{{"storagePath", m_folder.filePath(QString(1025, 's'))}, {"enabled", false}})
             .toJson(),
         400, "request json has a storagePath of more than 1024 characters"},
        {"POST", "/v2/subscriptions", asJson,
         QJsonDocument(QJsonObject{{"event-type", "test"}, {"subscriber", "amqp://" + QString(2048, 'r')}}).toJson(),
         400, "request json has a subscriber of more than 2048 characters"},
        {"POST", "/v2/tasks/schedule", asJson, R"({"x": 1})", 400, noMember},
        {"POST", "/v2/tasks/schedule", asJson, "[]", 400, noMember},
        {"POST", "/v2/aetitles", asJson, "{", 400, "request json is not valid JSON: unterminated object at byte 1"},
        {"PUT", "/v2/events/settings", asJson, "not json", 400,
         "request json is not valid JSON: illegal value at byte 1"},
        {"POST", "/v2/hl7/settings", asJson, "[", 400, "request json is not valid JSON: unterminated array at byte 1"},
        {"PUT", "/v2/modules/http/import-settings", asJson, "", 400,
         "request json is not valid JSON: illegal value at byte 0"},
        {"POST", "/v2/tasks/schedule", "text/plain", R"({"taskType": 1})", 415, unsupportedType},
        {"PUT", "/v2/logs/settings", "application/xml", "{}", 415, unsupportedType},
        {"POST", "/v2/storages", "application/x-www-form-urlencoded", "storagePath=/x", 415, unsupportedType},
    };
    // Asks for the settings as JSON through the Accept header, so that two readings can be
    // compared as objects.
    const auto settingsNow = [&] {
        return json(ask("GET", "/v2/settings", admin, session + QStringList{"-H", "Accept: application/json"}));
    };
    const QJsonObject settingsBefore = settingsNow();
    // Two empty readings would be equal and make the comparison at the end pass without showing
    // anything.
    ASSERT_FALSE(settingsBefore.isEmpty());
    // Counted beforehand because this table is not assumed to be empty. The other tables are
    // compared with fixed counts.
    const int storagesBefore = m_db.rowCount(QStringLiteral("DICOM_STORAGE_DEVICES"));
    std::vector<AdminServer::Request> requests;
    for (const Case& c : cases) {
        requests.push_back(
            {QLatin1String(c.method), c.path,
             session
                 + QStringList{"-H", "Content-Type: " + c.contentType, "--data-binary", QString::fromUtf8(c.body)}});
    }
    const std::vector<HttpAnswer> answers = askEach(admin, requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string request = (requests[i].method + QLatin1Char(' ') + requests[i].path).toStdString();
        // The message shows the first 60 bytes of the body, since some of them run to thousands of
        // characters.
        EXPECT_EQ(answers[i].status, cases[i].status) << request << " " << cases[i].body.left(60).toStdString();
        EXPECT_EQ(answers[i].body, cases[i].reason) << request;
        EXPECT_EQ(answers[i].header("content-type"), QStringLiteral("text/plain; charset=UTF-8")) << request;
    }
    // The peer reads the same as when it was created, so neither of the refused PUT requests
    // changed part of it.
    EXPECT_EQ(json(ask("GET", peerPath, admin, session)), json(created));
    // The one row is the peer created above; the refused POST requests added none.
    EXPECT_EQ(m_db.rowCount(QStringLiteral("AE_TITLES")), 1);
    EXPECT_EQ(m_db.rowCount(QStringLiteral("TASKS_SCHEDULE")), 0);
    EXPECT_EQ(m_db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0);
    EXPECT_EQ(m_db.rowCount(QStringLiteral("NOTIFICATION_SUBSCRIPTIONS")), 0);
    EXPECT_EQ(m_db.rowCount(QStringLiteral("DICOM_STORAGE_DEVICES")), storagesBefore);
    // Covers the rows that write settings, including the one that sends an acceptable member
    // beside the refused one: neither may be stored.
    EXPECT_EQ(settingsNow(), settingsBefore);
}

TEST_P(AdminServiceTest, FrontEndFilesAndTheirIndexWithoutClimbingOut)
{
    struct Case {
        const char* path;
        int status;
        QByteArray body;
    };
    // A path without a file behind it, such as "/studies/1.2.3", gets the index page. Paths that
    // climb out are 403 with an empty body and do not fall back to the index. "%2e" is an encoded
    // dot, so the check must see the decoded path.
    const Case cases[] = {
        {"/", 200, "<html>front end</html>"}, {"/studies/1.2.3", 200, "<html>front end</html>"},
        {"/assets/app.js", 200, "let app;"},  {"/../secret", 403, ""},
        {"/assets/../../secret", 403, ""},    {"/%2e%2e/secret", 403, ""},
    };
    std::vector<AdminServer::Request> requests;
    for (const Case& c : cases)
        requests.push_back({"GET", c.path, {}});
    const std::vector<HttpAnswer> answers = m_server->requestEach(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].path;
        EXPECT_EQ(answers[i].body, cases[i].body) << cases[i].path;
    }
}

TEST_P(AdminServiceTest, ImportSettingsKeepTheLimitWithinBounds)
{
    const QString admin = freshClientAddress();
    const QStringList session = withCookie("sid=" + login(admin));
    const auto put = [&](const QByteArray& body) {
        // No content type is given, so curl names its form type. This route reads the body as JSON
        // all the same.
        return ask("PUT", "/v2/modules/http/import-settings", admin, session + QStringList{"--data-binary", body});
    };
    // The starting point for the steps below: a limit of 512 and no restart needed.
    EXPECT_EQ(json(ask("GET", "/v2/modules/http/import-settings", admin, session)),
              QJsonObject({{"canChange", true}, {"maxRequestSize", 512}, {"needRestart", false}}));
    const QByteArray invalid = "request json has an invalid maxRequestSize";
    // The bounds are probed just outside: 0 and 10001 are refused, while 10000 is accepted at the
    // end of the test. A fraction is refused and not rounded. Text that is no JSON and an object
    // without the member have reasons of their own.
    const std::vector<std::pair<const char*, QByteArray>> refused
        = {{"{\"maxRequestSize\": 0}", invalid},
           {"{\"maxRequestSize\": -1}", invalid},
           {"{\"maxRequestSize\": 10001}", invalid},
           {"{\"maxRequestSize\": 12.5}", invalid},
           {"not json", "request json is not valid JSON: illegal value at byte 1"},
           {"{}", "request json has no maxRequestSize"}};
    std::vector<AdminServer::Request> requests;
    for (const auto& [body, reason] : refused)
        requests.push_back({"PUT", "/v2/modules/http/import-settings", session + QStringList{"--data-binary", body}});
    const std::vector<HttpAnswer> answers = askEach(admin, requests);
    ASSERT_EQ(answers.size(), refused.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, 400) << refused[i].first;
        EXPECT_EQ(answers[i].body, refused[i].second) << refused[i].first;
    }
    // A number given as text is ignored and not refused: the answer still shows 512, where 64
    // would mean that it had been taken. It also shows that the refused values above were not
    // stored.
    EXPECT_EQ(json(put("{\"maxRequestSize\": \"64\"}")).value("maxRequestSize").toInt(), 512);
    // The upper bound itself is accepted, and needRestart turns from false to true with the
    // change.
    EXPECT_EQ(json(put("{\"maxRequestSize\": 10000}")),
              QJsonObject({{"canChange", true}, {"maxRequestSize", 10000}, {"needRestart", true}}));
}

// Parameterized cases run once they are instantiated, so this line is what makes the tests above
// run.
INSTANTIATE_FOR_BOTH_DIALECTS(AdminServiceTest);
