#pragma once

#include "mail/ConnectionType.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>

#include <functional>

namespace Email {

class Message;

// Where and how the client sends.
struct ClientOptions {
    QString user;
    QString password;
    QString host;
    int port = 0;
    ConnectionType connectionType = Tcp;
    AuthMethod authMethod = AuthLogin;
    // Credentials are sent over a connection that is not encrypted only when this is set.
    bool allowPlainTextAuth = false;
    // Trusted besides the platform's certificates (a private CA); empty for the platform's alone.
    QList<QSslCertificate> caCertificates;
};

// Sends one e-mail to an SMTP server, synchronously, within one time budget: connect (plain, TLS or
// STARTTLS), EHLO, AUTH LOGIN or PLAIN, envelope and data. Failures give false and a logged reason;
// the first recorded error stays. Build one client per message.
class Client : public QObject {
    Q_OBJECT
public:
    enum Error {
        NoError = 0,
        ConnectionTimeout = 10,
        ResponseTimeout = 11,
        ConnectionFail = 20,
        IncorrectEhloResponse = 21,
        IncorrectStartTlsResponse = 22,
        EncryptedSocketError = 23,
        AuthenticationError = 30,
        ServerError = 40,
        ClientError = 50,
        MailSendingError = 60,
        MailBodyError = 61,
        SocketError = 80,
    };

    explicit Client(const ClientOptions& options);

    bool connectToServer(int budgetMs);
    bool login(int budgetMs);
    bool sendMail(const Message& message, int budgetMs);

    int error() const { return m_error; }
    static QString errorName(int code);

private slots:
    void onSocketError(QAbstractSocket::SocketError error);
    void onSslErrors(const QList<QSslError>& errors);

private:
    enum State : quint8 { NotConnected = 0, Connected = 1, LoggedIn = 2 };

    // One operation with its progress line: `before` (when given) with the budget first, then the
    // work with what is left of it; success moves the client to `reached`.
    bool runOperation(const QString& start, int budgetMs, bool (Client::*before)(int),
                      const std::function<bool(const QDeadlineTimer&)>& work, State reached);
    bool greetAndSecure(const QDeadlineTimer& deadline);
    bool authenticate(const QDeadlineTimer& deadline);
    bool sendEnvelopeAndData(const Message& message, const QDeadlineTimer& deadline);
    void sendCommand(const QByteArray& command);
    // The code of the server's whole (possibly multi-line) reply, -1 when none came.
    int readReply(const QDeadlineTimer& deadline);
    // Sends the command (when not empty) and checks the reply's code; a mismatch records `step`.
    bool expect(const QByteArray& command, int expectedCode, Error step, const QDeadlineTimer& deadline);
    void setError(int code, const QString& text);

    ClientOptions m_options;
    QSslSocket m_socket;
    State m_state = NotConnected;
    int m_error = NoError;
};

}
