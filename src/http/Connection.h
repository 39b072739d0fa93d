#pragma once

#include "core/PeerPace.h"
#include "http/ConnectionLimits.h"
#include "http/OpenConnections.h"
#include "http/RequestParser.h"
#include "http/Response.h"

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace Http {

class ConnectionSocket;

// One accepted TCP connection on its worker thread: reads requests in order, runs the server's
// middleware lists over them and queues their answers. Requests that arrive while an answer is
// still streaming wait until it is out. Bytes that are not HTTP get a 400 when no answer is under
// way. A client that holds its body back until told to go on (Expect: 100-continue) is told so
// unless the request is refused from its head alone; then it gets that answer, and the connection
// ends. A connection that stays idle, or whose request or answer makes too little progress, is
// closed (see ConnectionLimits). A client that shuts down its sending side still gets the answers
// to every request it sent before; then the connection ends. An answer whose body is held in memory
// is charged to its client while it is sent (see AnswerRoom); when it gives way for another
// address (its client stalled, see PeerPace), the connection ends. One that waits for room keeps its request, and the
// requests after it stay unread meanwhile. The connection deletes itself when it ends.
class Connection : public QObject, private RequestParser::Listener {
    Q_OBJECT
public:
    // Returns true when the list stopped without answering.
    using Callback = std::function<bool(const Request&, Response&)>;

    struct Callbacks {
        Callback headers;
        Callback request;
        // The request middlewares' judgement of a head (see RequestMiddleware::judgeHead).
        Callback headJudgement;
        QList<QHostAddress> trustedProxies;
        ConnectionLimits limits;
        // The server's count of open connections, which this one tells of its idle spells and
        // leaves when it is destroyed, and its id there.
        std::shared_ptr<OpenConnections> openConnections;
        quint64 connectionId = 0;
    };

    // Adopts the descriptor; check isOpen() afterwards, and errorString() when it is not.
    Connection(qintptr descriptor, Callbacks callbacks, QObject* parent);
    ~Connection() override;

    bool isOpen() const;
    QString errorString() const;
    // Closes the connection to make room for a newcomer, unless a request has begun since it was
    // found idle (its bytes may still wait unread): a request in progress is never cut.
    void giveWay();

private slots:
    void parse();
    void drained();
    void inputEnded();
    void socketFailed();
    void timedOut();
    void end();

private:
    // Where a give-way of this connection's answer finds it, from whichever thread.
    struct GiveWayTarget;

    // What the connection waits for, which decides its time limit.
    enum class Phase {
        Idle,  // the next request
        Head,  // the rest of a request's head (one deadline)
        Body,  // the rest of its body (progress in each span)
        Answer,  // the client to take the answer (progress in each span)
        Working,  // a deferred answer to be made (no limit: the work is the server's own)
    };

    void messageBegin() override;
    RequestParser::Verdict headersComplete(Request& request) override;
    RequestParser::Verdict messageComplete(Request& request) override;

    // A give-way of what the connection holds (`what`) once its client stalls (PeerPace).
    SharedRoom::GiveWay giveWayOf(qintptr descriptor, PeerPace::Side side, const QString& what) const;
    SharedRoom::GiveWay keptForAnswerGiveWay() const;
    bool checkHead(const Request& request);
    void parseBuffered();
    void awaitDeferred(DeferredAnswer& deferred);
    void deferredReady(ResponseData answer);
    bool act(const RequestParser::Outcome& outcome);
    void logMalformed(const RequestParser::Outcome& outcome);
    void refuse(ResponseData answer);
    void enter(Phase phase);
    void endAfterAnswers();
    void closeGracefully();
    void shutDownSending();
    // Runs one step of the connection: what it throws is logged and ends the connection.
    template <typename Work>
    void guarded(Work work);

    ConnectionSocket* m_socket;
    Callbacks m_callbacks;
    QHostAddress m_peer;
    RequestParser m_parser;
    std::shared_ptr<GiveWayTarget> m_giveWayTarget;
    Response m_response;
    QByteArray m_buffer;  // received bytes the parser has not read yet
    QTimer* m_lingerTimer = nullptr;
    QTimer* m_deadline;
    Phase m_phase = Phase::Idle;
    qint64 m_received = 0;  // bytes read from the socket
    qint64 m_receivedAtSpan = 0;  // ... when the current span began
    bool m_dropping = false;
    bool m_closing = false;
    bool m_ended = false;
};

}
