#pragma once

#include "http/RequestParser.h"
#include "http/Response.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpSocket;
class QTimer;

namespace Http {

// One accepted TCP connection on its worker thread: reads requests in order, runs the server's
// middleware lists over them and queues their answers. Requests that arrive while an answer is
// still streaming wait until it is out. The connection deletes itself when it ends.
class Connection : public QObject, private RequestParser::Listener {
    Q_OBJECT
public:
    // Returns true when the list stopped without answering.
    using Callback = std::function<bool(const Request&, Response&)>;

    struct Callbacks {
        Callback headers;
        Callback request;
        QList<QHostAddress> trustedProxies;
    };

    // Adopts the descriptor; check isOpen() afterwards.
    Connection(qintptr descriptor, Callbacks callbacks, QObject* parent);
    ~Connection() override;

    bool isOpen() const;

private slots:
    void parse();
    void drained();
    void socketError(QAbstractSocket::SocketError error);
    void end();

private:
    void messageBegin() override;
    RequestParser::Verdict headersComplete(Request& request) override;
    RequestParser::Verdict messageComplete(Request& request) override;

    void parseBuffered();
    bool act(const RequestParser::Outcome& outcome);
    void logMalformed(const RequestParser::Outcome& outcome);
    void refuseBody();
    void closeGracefully();
    void shutDownSending();
    template <typename Work>
    void guarded(Work work);

    QTcpSocket* m_socket;
    Callbacks m_callbacks;
    QHostAddress m_peer;
    RequestParser m_parser;
    Response m_response;
    QByteArray m_buffer;  // received bytes the parser has not read yet
    QTimer* m_lingerTimer = nullptr;
    bool m_dropping = false;
    bool m_closing = false;
    bool m_ended = false;
};

}
