#include "http/Connection.h"

#include "core/Guarded.h"
#include "core/PeerOnThread.h"
#include "core/PeerPace.h"
#include "core/ThrottledCount.h"
#include "http/ClientAddress.h"
#include "http/ConnectionSocket.h"
#include "http/HttpStatus.h"

#include <QMetaObject>
#include <QTimer>
#include <QtDebug>

#include <mutex>

#include <unistd.h>

namespace Http {

namespace {

// After a refused body, how long the rest of it is read and thrown away so that the client gets
// the answer instead of a reset.
constexpr int lingerMilliseconds = 2000;
// What a closing connection reads and drops at a turn of the event loop; more waiting brings
// another turn, so that other connections of the thread are served meanwhile.
constexpr qint64 discardedPerTurnBytes = 1024 * 1024;
// Taken from the socket a piece at a time: below the allocator's mapping threshold, so that a
// large body arrives through memory reused piece after piece instead of fresh pages.
constexpr qint64 socketReadPieceBytes = 64 * 1024;

ResponseData requestTimeoutAnswer()
{
    ResponseData answer = ResponseData::text(QStringLiteral("request timeout"));
    answer.status = Status::requestTimeout;
    return answer;
}

// A client may hold its body back until told to go on; HTTP/1.0 knows no interim answers, so there
// the expectation is ignored.
bool holdsBodyBack(const Request& request)
{
    return request.httpMinor >= 1
        && Headers::value(request.headers, QStringLiteral("expect"))
               .compare(QLatin1String("100-continue"), Qt::CaseInsensitive)
        == 0;
}

ResponseData versionNotSupportedAnswer()
{
    ResponseData answer = ResponseData::text(QStringLiteral("HTTP version not supported"));
    answer.status = Status::httpVersionNotSupported;
    return answer;
}

// A flood of unfinished requests would write a line for each: at most one a second for them all.
void logSlowRequest(const QString& peer)
{
    static ThrottledCount slowRequests;
    slowRequests.log([peer](long count) {
        qWarning("closing a connection whose request from %s arrives too slowly%s", qPrintable(peer),
                 qPrintable(ThrottledCount::heldBack(count)));
    });
}

}  // namespace

// An answer's holding may outlive its connection (an answer made on a pool after the connection
// ended): the connection clears its entry first thing when it goes, under the lock that a give-way
// holds while it posts.
struct Connection::GiveWayTarget {
    std::mutex mutex;
    Connection* connection = nullptr;
};

Connection::Connection(qintptr descriptor, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      m_socket(new ConnectionSocket(this)),
      m_callbacks(std::move(callbacks)),
      m_parser(*this),
      m_giveWayTarget(std::make_shared<GiveWayTarget>()),
      m_response(m_socket, m_parser.request(),
                 giveWayOf(descriptor, PeerPace::Side::Reads, QStringLiteral("An HTTP answer"))),
      m_deadline(new QTimer(this))
{
    if (m_callbacks.openConnections)
        m_callbacks.openConnections->attach(m_callbacks.connectionId, this);
    m_giveWayTarget->connection = this;
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &Connection::timedOut);
    m_parser.setSpooling(m_callbacks.limits.bodyInMemoryBytes, m_callbacks.limits.spoolFolder);
    m_parser.setSplitsMultipartRelated(m_callbacks.limits.splitMultipartRelated);
    if (!m_socket->adopt(descriptor)) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    m_peer = m_socket->peerAddress();
    connect(m_socket, &ConnectionSocket::readyRead, this, &Connection::parse);
    connect(m_socket, &ConnectionSocket::bytesWritten, this, &Connection::drained);
    connect(m_socket, &ConnectionSocket::readChannelFinished, this, &Connection::inputEnded);
    connect(m_socket, &ConnectionSocket::failed, this, &Connection::socketFailed);
    enter(Phase::Idle);
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Connection::parse);
}

Connection::~Connection()
{
    {
        const std::lock_guard<std::mutex> lock(m_giveWayTarget->mutex);
        m_giveWayTarget->connection = nullptr;
    }
    if (m_callbacks.openConnections)
        m_callbacks.openConnections->release(m_callbacks.connectionId);
}

bool Connection::isOpen() const
{
    return m_socket->isOpen();
}

QString Connection::errorString() const
{
    return m_socket->errorString();
}

void Connection::giveWay()
{
    const bool idle = m_phase == Phase::Idle && !m_closing && m_buffer.isEmpty() && m_socket->bytesAvailable() == 0;
    if (!idle) {
        m_callbacks.openConnections->stay(m_callbacks.connectionId);
        return;
    }
    qDebug("closing an idle connection to make room for a new one");
    end();
}

// A file an answer sends at its client's pace (a converted object) gives way as the answer does.
SharedRoom::GiveWay Connection::keptForAnswerGiveWay() const
{
    return giveWayOf(m_socket->socketDescriptor(), PeerPace::Side::Reads,
                     QStringLiteral("A file kept for an HTTP answer"));
}

// Runs under the room's lock, on the thread of the request that needs the room: the connection of a
// stalled client ends on its own thread, its answer's room coming back as it goes.
SharedRoom::GiveWay Connection::giveWayOf(qintptr descriptor, PeerPace::Side side, const QString& what) const
{
    return PeerPace::giveWayWhenStalled(int(descriptor), side, what, [target = m_giveWayTarget] {
        const std::lock_guard<std::mutex> lock(target->mutex);
        Connection* connection = target->connection;
        if (connection == nullptr)
            return false;
        QMetaObject::invokeMethod(
            connection, [connection] { connection->end(); }, Qt::QueuedConnection);
        return true;
    });
}

template <typename Work>
void Connection::guarded(Work work)
{
    runGuarded(work, [this](const Escaped& escaped) {
        qCritical("connection failed: %s", escaped.what());
        end();
    });
}

void Connection::parse()
{
    guarded([this] {
        if (m_closing) {
            m_socket->discard(discardedPerTurnBytes);
            return;
        }
        if (m_buffer.isEmpty() && m_socket->bytesAvailable() == 0) {
            qDebug("no data in socket");
            return;
        }
        parseBuffered();
    });
}

void Connection::parseBuffered()
{
    while (!m_ended && !m_closing && !m_response.isStreaming() && m_phase != Phase::Working) {
        if (m_buffer.isEmpty()) {
            m_buffer = m_socket->read(socketReadPieceBytes);
            m_received += m_buffer.size();
        }
        if (m_buffer.isEmpty()) {
            if (m_socket->inputEnded())
                endAfterAnswers();
            return;
        }
        const RequestParser::Outcome outcome = m_parser.feed(m_buffer.constData(), m_buffer.size());
        if (!act(outcome))
            return;
        m_buffer.remove(0, static_cast<int>(outcome.consumed));
    }
}

// True when parsing may go on.
bool Connection::act(const RequestParser::Outcome& outcome)
{
    switch (outcome.status) {
    case RequestParser::Status::Consumed:
        return true;
    case RequestParser::Status::Paused:
        // The loop stops for a deferred answer; the bytes read so far are the request's.
        if (m_phase == Phase::Working)
            return true;
        if (m_dropping || (m_response.closesConnection() && !m_response.isStreaming())) {
            closeGracefully();
            return false;
        }
        return true;
    case RequestParser::Status::BodyTooLarge:
        refuse(ResponseData::payloadTooLarge());
        return false;
    case RequestParser::Status::BodyNotKept:
        refuse(ResponseData::insufficientStorage());
        return false;
    case RequestParser::Status::Malformed:
        logMalformed(outcome);
        // Bytes that don't even begin a request leave the previous request's answer in place.
        if (!m_parser.inMessage())
            m_response.reset();
        refuse(ResponseData::badRequest(QStringLiteral("malformed request")));
        return false;
    case RequestParser::Status::Upgrade:
        qCritical("upgrade requested");
        closeGracefully();
        return false;
    }
    return false;
}

// The request's bytes stay out of the log: they may carry credentials and cookies.
void Connection::logMalformed(const RequestParser::Outcome& outcome)
{
    qWarning().noquote() << "http_parser error: " + outcome.error + " in a request from" << m_peer.toString() + ";"
                         << m_parser.stateText() << "parsed" << outcome.consumed << "of" << m_buffer.size() << "bytes";
}

// The answer goes out unless the request already has one; then the connection ends.
void Connection::refuse(ResponseData answer)
{
    m_response.closeConnectionAfterAnswer();
    if (!m_response.isSent())
        m_response.send(std::move(answer));
    closeGracefully();
}

void Connection::enter(Phase phase)
{
    if (m_callbacks.openConnections && (phase == Phase::Idle || m_phase == Phase::Idle))
        m_callbacks.openConnections->setIdle(m_callbacks.connectionId, phase == Phase::Idle);
    m_phase = phase;
    m_receivedAtSpan = m_received;
    if (phase == Phase::Working) {
        m_deadline->stop();
        return;
    }
    m_deadline->start(phase == Phase::Idle ? m_callbacks.limits.idleTimeoutMs : m_callbacks.limits.requestTimeoutMs);
}

void Connection::timedOut()
{
    guarded([this] {
        switch (m_phase) {
        case Phase::Idle:
            qDebug("closing an idle connection");
            end();
            return;
        case Phase::Body:
            if (m_received - m_receivedAtSpan >= m_callbacks.limits.minimumBodyBytesPerSpan) {
                enter(Phase::Body);
                return;
            }
            [[fallthrough]];
        case Phase::Head:
            logSlowRequest(m_peer.toString());
            refuse(requestTimeoutAnswer());
            return;
        case Phase::Answer:
            qWarning("closing a connection whose client %s takes no more of its answer", qPrintable(m_peer.toString()));
            end();
            return;
        case Phase::Working:
            return;
        }
    });
}

void Connection::drained()
{
    guarded([this] {
        // What drains is an earlier answer; this request's is still being made.
        if (m_phase == Phase::Working)
            return;
        if (m_phase == Phase::Answer)
            enter(Phase::Answer);
        if (m_response.isStreaming() && !m_response.pump()) {
            end();
            return;
        }
        if (m_response.isStreaming())
            return;
        if (m_closing) {
            // The socket reports each block it hands to the kernel; the rest of the answer may
            // still wait in its buffer.
            if (m_socket->bytesToWrite() == 0)
                shutDownSending();
            return;
        }
        // What drained may be an earlier answer or "100 Continue" while this request's body comes.
        if (m_response.closesConnection() && m_response.isSent()) {
            closeGracefully();
            return;
        }
        if (m_phase == Phase::Answer && m_socket->bytesToWrite() == 0)
            enter(Phase::Idle);
        parseBuffered();
    });
}

// Answers already given still go out before the connection ends.
void Connection::closeGracefully()
{
    m_closing = true;
    enter(Phase::Answer);
    m_buffer.clear();
    m_socket->discard(discardedPerTurnBytes);
    if (m_socket->bytesToWrite() == 0 && !m_response.isStreaming())
        shutDownSending();
}

// Sending ends with a FIN once the answer is out; what the client still sends is read and
// dropped until it closes or the linger time is over.
void Connection::shutDownSending()
{
    if (m_lingerTimer)
        return;
    m_socket->shutDownSending();
    // Nothing more can come from a client that ended its input: no reset can hit the answer.
    if (m_socket->inputEnded()) {
        end();
        return;
    }
    m_deadline->stop();
    m_lingerTimer = new QTimer(this);
    m_lingerTimer->setSingleShot(true);
    connect(m_lingerTimer, &QTimer::timeout, this, &Connection::end);
    m_lingerTimer->start(lingerMilliseconds);
}

// Every request the client sent before its end of input has been read: the answers under way go
// out, then the connection ends.
void Connection::endAfterAnswers()
{
    if (m_parser.inMessage())
        qDebug("the client ended in the middle of a request");
    closeGracefully();
}

// The client shut down its sending side. Requests it sent before are still answered (parsing
// reaches the end of input after them); a connection already closing ends once its answer is out.
void Connection::inputEnded()
{
    guarded([this] {
        if (m_lingerTimer) {
            end();
            return;
        }
        if (!m_closing)
            parseBuffered();
    });
}

void Connection::socketFailed()
{
    qDebug("connection with %s broke: %s", qPrintable(m_peer.toString()), qPrintable(m_socket->errorString()));
    end();
}

void Connection::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_deadline->stop();
    m_socket->disconnect(this);
    m_socket->abort();
    qDebug("connection is closed");
    deleteLater();
}

void Connection::messageBegin()
{
    m_response.reset();
    m_response.setBodyLimit(-1);
    enter(Phase::Head);
}

RequestParser::Verdict Connection::headersComplete(Request& request)
{
    enter(Phase::Body);
    request.remoteAddress = clientAddress(request.headers, m_peer, m_callbacks.trustedProxies);
    request.body.chargeTo(request.remoteAddress.toStdString(),
                          giveWayOf(m_socket->socketDescriptor(), PeerPace::Side::Sends,
                                    QStringLiteral("An HTTP request's body coming")));
    request.localAuthority = localAuthority(m_socket->localAddress(), m_socket->localPort());
    if (!m_parser.keepAlive())
        m_response.closeConnectionAfterAnswer();
    // Another major version frames its messages differently: nothing after this head can be read.
    if (request.httpMajor != 1) {
        m_response.closeConnectionAfterAnswer();
        m_response.send(versionNotSupportedAnswer());
        return RequestParser::Verdict::Pause;
    }
    if (holdsBodyBack(request))
        m_response.holdBodyBack();
    const bool interrupted = checkHead(request);
    if (m_response.isSent())
        return m_response.closesConnection() ? RequestParser::Verdict::Pause : RequestParser::Verdict::DiscardBody;
    if (interrupted) {
        m_dropping = true;
        return RequestParser::Verdict::Pause;
    }
    m_parser.setBodyLimit(m_response.bodyLimit());
    // Clients that wait for leave to send their body (curl does for larger uploads) get it now.
    m_response.askForBody();
    return RequestParser::Verdict::Proceed;
}

// The headers middlewares; for a client that holds its body back also the request middlewares'
// judgement of the head, so that what they would refuse anyway is refused before the body comes.
// True when a middleware stopped without an answer.
bool Connection::checkHead(const Request& request)
{
    const bool interrupted = m_callbacks.headers && m_callbacks.headers(request, m_response);
    if (interrupted || m_response.isSent() || !m_response.holdsBodyBack() || !m_callbacks.headJudgement)
        return interrupted;
    m_callbacks.headJudgement(request, m_response);
    // A 405 the judgement parked is parked again by the request middlewares.
    m_response.takePending();
    return false;
}

RequestParser::Verdict Connection::messageComplete(Request& request)
{
    // What its handling takes of the process's shared rooms is charged to its client.
    const PeerOnThread peer(request.remoteAddress.toStdString(), keptForAnswerGiveWay());
    if (!m_response.isSent() && m_callbacks.request && m_callbacks.request(request, m_response)) {
        m_dropping = true;
        return RequestParser::Verdict::Pause;
    }
    if (const std::shared_ptr<DeferredAnswer> deferred = m_response.takeDeferred()) {
        awaitDeferred(*deferred);
        return RequestParser::Verdict::Pause;
    }
    const bool waitForAnswer = m_response.isStreaming() || m_response.closesConnection();
    // An answer still in the socket's buffer has to be taken by the client as well.
    enter(waitForAnswer || m_socket->bytesToWrite() > 0 ? Phase::Answer : Phase::Idle);
    return waitForAnswer ? RequestParser::Verdict::Pause : RequestParser::Verdict::Proceed;
}

// Parsing stops until the answer is out, so answers keep the order of their requests.
void Connection::awaitDeferred(DeferredAnswer& deferred)
{
    enter(Phase::Working);
    deferred.start(this, [this](ResponseData answer) { deferredReady(std::move(answer)); });
}

void Connection::deferredReady(ResponseData answer)
{
    guarded([this, &answer] {
        if (m_ended)
            return;
        // An answer formed again, and the work it defers, charge the client as its first forming did.
        const PeerOnThread peer(m_parser.request().remoteAddress.toStdString(), keptForAnswerGiveWay());
        m_response.sendDeferred(std::move(answer));
        // A large answer may wait for room in its turn.
        if (const std::shared_ptr<DeferredAnswer> deferred = m_response.takeDeferred()) {
            awaitDeferred(*deferred);
            return;
        }
        const bool closes = m_response.closesConnection();
        enter(m_response.isStreaming() || closes || m_socket->bytesToWrite() > 0 ? Phase::Answer : Phase::Idle);
        if (closes && !m_response.isStreaming()) {
            closeGracefully();
            return;
        }
        parseBuffered();
    });
}

}
