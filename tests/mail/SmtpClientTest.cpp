/*
 * Sends real mail through the client to an SMTP sink on the loopback address and checks what
 * arrived, or which error the client reports. The helpers make a message and client options that a
 * test then changes in one or two places, such as a wrong password or forbidden plain-text login.
 * For the encrypted case a throwaway certificate authority and server certificate are made with
 * the openssl program. The sink must be running before its port is put into the options, and tests
 * wait for messages before reading them.
 */
#include "mail/Client.h"
#include "mail/Message.h"
#include "mail/MessageTextData.h"
#include "support/FreePort.h"
#include "support/SmtpSink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString user = QStringLiteral("pacs@example.org");
const QString password = QStringLiteral("s3cret");
// Generous limit for calls expected to get an answer; the silent-server test passes its own short
// one.
constexpr int budgetMs = 20000;

// The sender is also the login user, which lets the envelope check compare the from address with
// user.
Email::Message mailTo(const QString& recipient, const QString& body)
{
    Email::Message message;
    message.setSender(user, QStringLiteral("PACS_Marvessa"));
    message.addRecipient(recipient);
    message.setSubject(QStringLiteral("Client test"));
    message.addPart(QSharedPointer<Email::MessageTextData>::create(body));
    return message;
}

// Plain-text login is allowed here because these connections to the loopback address are
// unencrypted; tests about that rule switch it off again.
Email::ClientOptions plainOptions(quint16 port, Email::AuthMethod method = Email::AuthLogin)
{
    Email::ClientOptions options;
    options.user = user;
    options.password = password;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.authMethod = method;
    options.allowPlainTextAuth = true;
    return options;
}

// A CA of the test's own and a server certificate for 127.0.0.1 signed by it.
class TestCertificates {
public:
    // The steps depend on each other: the CA's key and certificate come first, then the server's
    // key and signing request, then the signature made with the CA. The chain of && stops at the
    // first step that fails, and ok() then reports false.
    TestCertificates()
    {
        const QString ext = file(QStringLiteral("san.ext"));
        QFile extFile(ext);
        extFile.open(QIODevice::WriteOnly);
        // The address is listed both as an IP and as a DNS entry, so a host name check finds it
        // under either kind.
        extFile.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n");
        // Closing flushes the text to disk before the openssl process reads it.
        extFile.close();
        m_ok = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Sink Test CA",
                        "-keyout", file("ca.key"), "-out", file("ca.pem")})
            && openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", file("server.key"),
                        "-out", file("server.csr")})
            && openssl({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
                        "-CAcreateserial", "-days", "1", "-extfile", ext, "-out", file("server.pem")});
    }

    bool ok() const { return m_ok; }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Read from disk at each call; the list is empty when the file could not be made.
    QList<QSslCertificate> ca() const { return QSslCertificate::fromPath(file(QStringLiteral("ca.pem"))); }

private:
    static bool openssl(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        // A program that cannot be started or takes longer than a minute counts as a failure, just
        // like a nonzero exit code.
        return process.waitForFinished(60000) && process.exitCode() == 0;
    }

    // Removes keys and certificates when the object goes, so the object must outlive a sink that
    // was given their paths.
    QTemporaryDir m_dir;
    bool m_ok = false;
};

}  // namespace

TEST(SmtpClient, LogsInWithEitherMethodAndDeliversTheMessage)
{
    SmtpSink sink({user, password, {}, {}, 0});
    ASSERT_TRUE(sink.isRunning());
    for (Email::AuthMethod method : {Email::AuthLogin, Email::AuthPlain}) {
        Email::Client client(plainOptions(sink.port(), method));
        EXPECT_TRUE(client.sendMail(mailTo(QStringLiteral("admin@example.org"), QStringLiteral("Hello.")), budgetMs))
            << "method " << int(method) << ": error " << client.error();
    }
    // Both logins deliver to one sink, whose messages are numbered from 1: message 1 came with
    // AuthLogin and message 2 with AuthPlain.
    ASSERT_TRUE(sink.waitForMessages(2));
    const QJsonObject envelope = sink.envelope(1);
    EXPECT_EQ(envelope.value(QStringLiteral("from")).toString(), user);
    EXPECT_EQ(envelope.value(QStringLiteral("to")).toArray(), QJsonArray{QStringLiteral("admin@example.org")});
    const QJsonObject summary = sink.mimeSummary(2);
    EXPECT_EQ(summary.value(QStringLiteral("subject")).toString(), QStringLiteral("Client test"));
    EXPECT_EQ(summary.value(QStringLiteral("type")).toString(), QStringLiteral("multipart/related"));
    EXPECT_EQ(summary.value(QStringLiteral("defects")).toInt(), 0);
}

TEST(SmtpClient, DataLinesBeginningWithADotArriveIntact)
{
    SmtpSink sink({user, password, {}, {}, 0});
    ASSERT_TRUE(sink.isRunning());
    Email::Client client(plainOptions(sink.port()));
    // In SMTP a line holding a single dot ends the message, and a receiver strips one leading dot
    // from other lines. The sender therefore has to double leading dots: ".first" travels as
    // "..first" and "..two dots" as "...two dots". Without that, the text would end after its
    // first line.
    const QString body = QStringLiteral(".first\r\n.\r\nmiddle\r\n..two dots\r\nlast");
    ASSERT_TRUE(client.sendMail(mailTo(QStringLiteral("admin@example.org"), body), budgetMs)) << client.error();
    ASSERT_TRUE(sink.waitForMessages(1));
    // The body is searched together with the blank line before it and the boundary dashes after
    // it, so a missing or added character at either end shows too.
    EXPECT_TRUE(sink.message(1).contains("\r\n\r\n" + body.toUtf8() + "\r\n--")) << sink.message(1).constData();
}

TEST(SmtpClient, WrongPasswordIsTheServerRefusal)
{
    SmtpSink sink({user, password, {}, {}, 0});
    ASSERT_TRUE(sink.isRunning());
    Email::ClientOptions options = plainOptions(sink.port());
    options.password = QStringLiteral("wrong");
    Email::Client client(options);
    EXPECT_FALSE(client.sendMail(mailTo(QStringLiteral("admin@example.org"), QStringLiteral("x")), budgetMs));
    // The refusal comes from the server's reply, unlike the AuthenticationError in the next test,
    // where the client itself declines to log in.
    EXPECT_EQ(client.error(), Email::Client::ServerError);
    EXPECT_EQ(sink.messageCount(), 0);
}

TEST(SmtpClient, CredentialsStayOffAPlainConnectionUnlessAllowed)
{
    SmtpSink sink({user, password, {}, {}, 0});
    ASSERT_TRUE(sink.isRunning());
    Email::ClientOptions options = plainOptions(sink.port());
    // The password is right and the sink would accept it, so the failure is due to this option
    // alone.
    options.allowPlainTextAuth = false;
    Email::Client client(options);
    EXPECT_FALSE(client.sendMail(mailTo(QStringLiteral("admin@example.org"), QStringLiteral("x")), budgetMs));
    EXPECT_EQ(client.error(), Email::Client::AuthenticationError);
    EXPECT_EQ(sink.messageCount(), 0);
}

TEST(SmtpClient, SilentServerGivesTheResponseTimeout)
{
    QTcpServer silent;  // listens, so the connection is made, but never says a word
    // The system completes the TCP handshake for a listening socket, so the client connects
    // although nobody accepts the connection.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, freeTcpPort()));
    Email::Client client(plainOptions(silent.serverPort()));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client.sendMail(mailTo(QStringLiteral("admin@example.org"), QStringLiteral("x")), 500));
    EXPECT_EQ(client.error(), Email::Client::ResponseTimeout);
    // Far above the 500 ms limit to allow for a slow machine, yet low enough to show that the wait
    // is bounded.
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(SmtpClient, StartTlsWithTheTrustedCaDeliversAndWithoutItFails)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    SmtpSink sink({user, password, certificates.file(QStringLiteral("server.pem")),
                   certificates.file(QStringLiteral("server.key")), 0});
    ASSERT_TRUE(sink.isRunning());
    Email::ClientOptions options = plainOptions(sink.port());
    options.connectionType = Email::Tls;
    // With this off, a successful login also shows that the credentials went over the encrypted
    // connection.
    options.allowPlainTextAuth = false;

    Email::Client untrusting(options);
    // The sink's certificate is signed by a CA that the system does not know, so the handshake
    // fails and no mail is sent.
    EXPECT_FALSE(untrusting.sendMail(mailTo(QStringLiteral("admin@example.org"), QStringLiteral("x")), budgetMs));
    EXPECT_EQ(untrusting.error(), Email::Client::SocketError);

    options.caCertificates = certificates.ca();
    Email::Client client(options);
    EXPECT_TRUE(client.sendMail(mailTo(QStringLiteral("admin@example.org"), QStringLiteral("secure")), budgetMs))
        << client.error();
    // Message 1 holds "secure" rather than "x", which shows that the failed attempt before it
    // delivered nothing.
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_TRUE(sink.message(1).contains("secure"));
}
