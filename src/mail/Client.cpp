/*
 * Holds an SMTP dialogue over one socket with blocking waits. sendMail() logs in first if needed,
 * and login() connects first if needed, each through runOperation(), which passes on the remaining
 * budget and advances m_state on success. The dialogue itself is a row of expect() calls: send a
 * command, read the whole reply, compare its code. Failures from these steps and from the socket's
 * signals meet in setError().
 */
#include "mail/Client.h"

#include "core/logging/LogStream.h"
#include "http/HttpStatus.h"
#include "mail/Message.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QSslConfiguration>

namespace Email {

namespace {

// This code is expected twice: as the greeting after connecting and as the server's consent to
// STARTTLS.
constexpr int greetingCode = 220;
constexpr int okCode = 250;
constexpr int startDataCode = 354;
constexpr int authContinueCode = 334;
constexpr int authOkCode = 235;
constexpr int replyCodeLength = 3;
constexpr quint8 serverErrorClass = 5;
constexpr quint8 clientErrorClass = 4;

// The reply's code is on every line; "250-" goes on, "250 " (or a bare "250") ends it.
bool isLastReplyLine(const QByteArray& line)
{
    return line.size() <= replyCodeLength || line.at(replyCodeLength) != '-';
}

// A line of data that begins with "." gets a second one, so that the server does not take it for
// the end of the data (and takes the added dot away again).
QByteArray dotStuffed(const QByteArray& text)
{
    QByteArray stuffed = text;
    // "a\r\n.b" becomes "a\r\n..b". A dot at the very start has no line feed before it, so it
    // needs the separate check below.
    stuffed.replace("\n.", "\n..");
    if (stuffed.startsWith('.'))
        stuffed.prepend('.');
    return stuffed;
}

QByteArray base64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

// One debug line per operation, as it returns.
class ProgressLine {
public:
    explicit ProgressLine(QString start) : m_start(std::move(start)) { m_clock.start(); }
    ~ProgressLine() { logDebug(LogModuleTag::Notifications) << m_start << m_end; }
    void done() { m_end = QStringLiteral("Done (%1 mc)").arg(m_clock.elapsed()); }
    void failed() { m_end = QStringLiteral("Error"); }

private:
    QString m_start;
    QString m_end;
    QElapsedTimer m_clock;
};

}  // namespace

Client::Client(const ClientOptions& options) : m_options(options)
{
    if (!options.caCertificates.isEmpty()) {
        // The socket's present configuration is extended, not replaced, so the platform's
        // certificates stay trusted. This has to happen before the handshake that uses them.
        QSslConfiguration configuration = m_socket.sslConfiguration();
        configuration.addCaCertificates(options.caCertificates);
        m_socket.setSslConfiguration(configuration);
    }
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, &Client::onSocketError);
    connect(&m_socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this, &Client::onSslErrors);
}

QString Client::errorName(int code)
{
    switch (code) {
    case ConnectionTimeout:
        return QStringLiteral("Connection Timeout");
    case ResponseTimeout:
        return QStringLiteral("Response Timeout");
    case ConnectionFail:
        return QStringLiteral("Connection Fail");
    case IncorrectEhloResponse:
        return QStringLiteral("Incorrect EHLO Responce");
    case IncorrectStartTlsResponse:
        return QStringLiteral("Incorrect STARTTLS Responce");
    case EncryptedSocketError:
        return QStringLiteral("Encrypted Soket Error");
    case AuthenticationError:
        return QStringLiteral("Authentication Error");
    case ServerError:
        return QStringLiteral("SMTP Server Error");
    case ClientError:
        return QStringLiteral("SMTP Client Error");
    case MailSendingError:
        return QStringLiteral("Incorrect Mail Sending Responce");
    case MailBodyError:
        return QStringLiteral("Sending Mail Body Error");
    case SocketError:
        return QStringLiteral("Socket Error");
    default:
        return QStringLiteral("No Error");
    }
}

bool Client::connectToServer(int budgetMs)
{
    const QString start
        = QStringLiteral("SMTP Client is connecting to the server (host: '%1', port: %2, type of connection: %3):")
              .arg(m_options.host)
              .arg(m_options.port)
              .arg(connectionTypeToString(m_options.connectionType));
    return runOperation(
        start, budgetMs, nullptr, [this](const QDeadlineTimer& deadline) { return greetAndSecure(deadline); },
        Connected);
}

bool Client::runOperation(const QString& start, int budgetMs, bool (Client::*before)(int),
                          const std::function<bool(const QDeadlineTimer&)>& work, State reached)
{
    // The clock starts before the earlier step, so nested operations share one budget: of 10000
    // ms, a connect that takes 3000 leaves about 7000 for the work.
    const QDeadlineTimer deadline(budgetMs);
    if (before && !(this->*before)(int(deadline.remainingTime()))) {
        logDebug(LogModuleTag::Notifications) << start;
        return false;
    }
    // Created only now, so the time shown leaves out the earlier step, which logs a progress line
    // of its own.
    ProgressLine progress(start);
    if (!work(deadline)) {
        progress.failed();
        return false;
    }
    m_state = reached;
    progress.done();
    return true;
}

bool Client::greetAndSecure(const QDeadlineTimer& deadline)
{
    const quint16 port = quint16(m_options.port);
    // Neither call waits for the connection; that happens while the first expect() below waits for
    // the greeting. Its command is empty because in SMTP the server speaks first.
    if (m_options.connectionType == Ssl)
        m_socket.connectToHostEncrypted(m_options.host, port);
    else
        m_socket.connectToHost(m_options.host, port);
    const QByteArray ehlo = QByteArrayLiteral("EHLO localhost");
    if (!expect(QByteArray(), greetingCode, ConnectionFail, deadline)
        || !expect(ehlo, okCode, IncorrectEhloResponse, deadline))
        return false;
    if (m_options.connectionType != Tls)
        return true;
    if (!expect(QByteArrayLiteral("STARTTLS"), greetingCode, IncorrectStartTlsResponse, deadline))
        return false;
    m_socket.startClientEncryption();
    if (deadline.remainingTime() < 1 || !m_socket.waitForEncrypted(int(deadline.remainingTime()))) {
        setError(EncryptedSocketError, QString());
        return false;
    }
    // The session starts afresh once it is encrypted, so EHLO has to be sent again.
    return expect(ehlo, okCode, EncryptedSocketError, deadline);
}

bool Client::login(int budgetMs)
{
    return runOperation(
        QStringLiteral("SMTP Client is log in to the server:"), budgetMs,
        m_state < Connected ? &Client::connectToServer : nullptr,
        [this](const QDeadlineTimer& deadline) { return authenticate(deadline); }, LoggedIn);
}

bool Client::authenticate(const QDeadlineTimer& deadline)
{
    // Asks the socket, not the configured connection type, so only a completed handshake counts.
    // It comes before either method sends a credential.
    if (!m_socket.isEncrypted() && !m_options.allowPlainTextAuth) {
        setError(AuthenticationError, QStringLiteral("credentials are not sent over an unencrypted connection"));
        return false;
    }
    const QByteArray user = m_options.user.toUtf8();
    const QByteArray password = m_options.password.toUtf8();
    if (m_options.authMethod == AuthPlain) {
        // An empty authorisation identity, the user and the password, parted by zero bytes: "bob"
        // with "pw" makes 7 bytes before encoding. The zero bytes are built by count because a
        // "\0" literal would append nothing.
        const QByteArray token = base64(QByteArray(1, '\0') + user + QByteArray(1, '\0') + password);
        return expect("AUTH PLAIN " + token, authOkCode, AuthenticationError, deadline);
    }
    // The server asks for each item with 334 and ends with 235. The && chain stops at the first
    // unexpected reply, so the password isn't sent after a refused user name.
    return expect(QByteArrayLiteral("AUTH LOGIN"), authContinueCode, AuthenticationError, deadline)
        && expect(base64(user), authContinueCode, AuthenticationError, deadline)
        && expect(base64(password), authOkCode, AuthenticationError, deadline);
}

bool Client::sendMail(const Message& message, int budgetMs)
{
    return runOperation(
        QStringLiteral("SMTP Client is sending an email:"), budgetMs, m_state < LoggedIn ? &Client::login : nullptr,
        [this, &message](const QDeadlineTimer& deadline) { return sendEnvelopeAndData(message, deadline); }, LoggedIn);
}

bool Client::sendEnvelopeAndData(const Message& message, const QDeadlineTimer& deadline)
{
    if (!expect("MAIL FROM:<" + message.sender().address.toLatin1() + ">", okCode, MailSendingError, deadline))
        return false;
    // One refused recipient ends the operation before DATA, so the message then goes to none of
    // them.
    for (const Address& recipient : message.allRecipients()) {
        if (!expect("RCPT TO:<" + recipient.address.toLatin1() + ">", okCode, MailSendingError, deadline))
            return false;
    }
    if (!expect(QByteArrayLiteral("DATA"), startDataCode, MailSendingError, deadline))
        return false;
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    message.write(text);
    m_socket.write(dotStuffed(text.data()));
    // sendCommand() adds the last "\r\n", which completes the end mark "\r\n.\r\n". It is sent
    // apart from the text so that dotStuffed() doesn't double its dot.
    return expect(QByteArrayLiteral("\r\n."), okCode, MailBodyError, deadline);
}

void Client::sendCommand(const QByteArray& command)
{
    m_socket.flush();
    m_socket.write(command + "\r\n");
}

int Client::readReply(const QDeadlineTimer& deadline)
{
    QByteArray reply;
    for (;;) {
        while (!m_socket.canReadLine()) {
            if (deadline.remainingTime() < 1 || !m_socket.waitForReadyRead(int(deadline.remainingTime()))) {
                const bool closed = m_socket.state() == QAbstractSocket::UnconnectedState;
                setError(closed ? SocketError : ResponseTimeout, QString());
                return -1;
            }
        }
        const QByteArray line = m_socket.readLine();
        reply += line;
        if (isLastReplyLine(line.trimmed()))
            break;
    }
    bool isNumber = false;
    const int code = reply.left(replyCodeLength).toInt(&isNumber);
    // A reply that doesn't begin with a number is dropped and the next one is read against the
    // same deadline, so stray lines can't stretch the budget.
    if (!isNumber)
        return readReply(deadline);
    const quint8 replyClass = statusClass(code);
    // Recorded here, before expect() compares the code, and so it wins over the step's own error:
    // a 535 during login is kept as ServerError, not AuthenticationError.
    if (replyClass == serverErrorClass || replyClass == clientErrorClass)
        setError(replyClass == serverErrorClass ? ServerError : ClientError,
                 QStringLiteral("server code: %1").arg(QString::fromUtf8(reply).trimmed()));
    return code;
}

bool Client::expect(const QByteArray& command, int expectedCode, Error step, const QDeadlineTimer& deadline)
{
    if (!command.isEmpty())
        sendCommand(command);
    const int code = readReply(deadline);
    if (code == expectedCode)
        return true;
    // When the code is -1, readReply() has already recorded why, and this call changes nothing.
    setError(step,
             QStringLiteral("The server responded with code %1, but code %2 was expected").arg(code).arg(expectedCode));
    return false;
}

void Client::setError(int code, const QString& text)
{
    // Keeps the cause rather than its consequences: a dropped connection reported by the socket
    // isn't overwritten by the expect() that fails because of it.
    if (code == NoError || m_error != NoError)
        return;
    m_error = code;
    logWarn(LogModuleTag::Notifications) << QStringLiteral("SMTP Client error %1: %2 (%3)")
                                                .arg(code)
                                                .arg(errorName(code),
                                                     text.isEmpty() ? QStringLiteral("no explanation") : text);
}

void Client::onSocketError(QAbstractSocket::SocketError error)
{
    // A wait that ran out is the reply reader's time-out, not a fault of the socket.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    setError(SocketError, m_socket.errorString());
}

void Client::onSslErrors(const QList<QSslError>& errors)
{
    if (errors.isEmpty())
        return;
    // The errors are not ignored, so Qt breaks off the handshake. Recording the first one here
    // keeps its text ahead of the general EncryptedSocketError that greetAndSecure() would set.
    setError(SocketError, errors.first().errorString());
}

}
