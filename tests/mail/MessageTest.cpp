/*
 * Builds mail messages in memory and checks the exact text they produce, with no server involved.
 * The notification helper fills a message, and the written helper turns it into a string that the
 * tests compare line by line or search for fragments. Further tests cover what setters refuse, the
 * random multipart boundary, and the conversion between connection types and their names. The
 * boundary differs from message to message, so expected texts are put together from the message's
 * own boundary.
 */
#include "mail/ConnectionType.h"
#include "mail/Message.h"
#include "mail/MessageTextData.h"

#include <QBuffer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The bytes are decoded as UTF-8 because messages declare 8bit content and a utf-8 charset.
QString written(const Email::Message& message)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    message.write(buffer);
    return QString::fromUtf8(buffer.data());
}

// An empty body still adds a text part, so the message has one part whatever the arguments are.
Email::Message notification(const QString& subject, const QString& body)
{
    Email::Message message;
    message.setSender(QStringLiteral("pacs@example.org"), QStringLiteral("PACS_Marvessa"));
    message.addRecipient(QStringLiteral("admin@example.org"));
    message.setSubject(subject);
    message.addPart(QSharedPointer<Email::MessageTextData>::create(body));
    return message;
}

}  // namespace

TEST(MailMessage, NotificationLayoutLineByLine)
{
    const Email::Message message = notification(QStringLiteral("Disk, almost full"), QStringLiteral("Body text."));
    const QString boundary = message.content()->boundary();
    // Splitting at CRLF turns a blank line into an empty string: the first ends the message
    // headers, the second the part's headers. The last one is what follows the CRLF of the closing
    // boundary line, so it proves that the text ends with a line break.
    const QStringList expected{
        QStringLiteral("MIME-Version: 1.0"),
        QStringLiteral("from:  PACS_Marvessa <pacs@example.org>"),
        QStringLiteral("subject:  Disk, almost full"),
        QStringLiteral("to:  <admin@example.org>"),
        QStringLiteral("content-transfer-encoding: 8bit"),
        QStringLiteral("content-type: multipart/related; boundary=") + boundary,
        QString(),
        QStringLiteral("--") + boundary,
        QStringLiteral("content-transfer-encoding: 8bit"),
        QStringLiteral("content-type: text/plain; charset=utf-8"),
        QString(),
        QStringLiteral("Body text."),
        QStringLiteral("--") + boundary + QStringLiteral("--"),
        QString(),
    };
    EXPECT_EQ(written(message).split(QStringLiteral("\r\n")), expected);
}

TEST(MailMessage, EmptySubjectAndNamelessSenderKeepTheirLines)
{
    Email::Message message;
    message.setSender(QStringLiteral("pacs@example.org"));
    const QStringList lines = written(message).split(QStringLiteral("\r\n"));
    // The header line stays even without a value, with one space after the colon; a subject that
    // is set follows two spaces, as in the layout test.
    EXPECT_TRUE(lines.contains(QStringLiteral("subject: ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("from:  <pacs@example.org>")));
}

TEST(MailMessage, NonAsciiSubjectAndNameAreEncodedWords)
{
    // The subject carries a line break and a would-be Bcc header. Encoding the whole UTF-8 text as
    // base64 hides the break, so it cannot start a header of its own.
    Email::Message message = notification(QStringLiteral("Speicher läuft voll\r\nBcc: x@y"), QString());
    // Replaces the ASCII sender name that notification has set.
    message.setSender(QStringLiteral("pacs@example.org"), QStringLiteral("Zürich PACS"));
    const QString text = written(message);
    EXPECT_TRUE(text.contains(
        QStringLiteral("subject:  =?utf-8?B?%1?=\r\n")
            .arg(QString::fromLatin1(QStringLiteral("Speicher läuft voll\r\nBcc: x@y").toUtf8().toBase64()))));
    EXPECT_TRUE(text.contains(QStringLiteral("from:  =?utf-8?B?%1?= <pacs@example.org>")
                                  .arg(QString::fromLatin1(QStringLiteral("Zürich PACS").toUtf8().toBase64()))));
    EXPECT_FALSE(text.contains(QStringLiteral("\nBcc")));
}

TEST(MailMessage, AddressesAndNamesThatCouldBreakTheirLineAreRefused)
{
    // Line breaks could start a new header or SMTP command, and an angle bracket could end or
    // reopen the address early.
    const QStringList unsafe{QStringLiteral("a@b.org\r\nRCPT TO:<c@d.org"), QStringLiteral("a@b.org\n"),
                             QStringLiteral("a@b.org>"), QStringLiteral("<a@b.org")};
    for (const QString& text : unsafe) {
        Email::Message message;
        EXPECT_FALSE(message.addRecipient(text)) << text.toStdString();
        // The same text is tried as a display name beside a valid address, so the refusal can only
        // be due to the name.
        EXPECT_FALSE(message.addRecipient(QStringLiteral("a@b.org"), text)) << text.toStdString();
        EXPECT_FALSE(message.setSender(text)) << text.toStdString();
        // A refused call must leave nothing behind, not even the valid address that came with a
        // bad name.
        EXPECT_TRUE(message.allRecipients().isEmpty());
        EXPECT_TRUE(message.sender().address.isEmpty());
    }
}

TEST(MailMessage, EachMessageDrawsItsOwnBoundary)
{
    const QString first = Email::Message().content()->boundary();
    const QString second = Email::Message().content()->boundary();
    // 32 lower-case hex digits, anchored at both ends, so that no character needing quotes in the
    // header can slip in.
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(hex.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(hex.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST(MailMessage, MultipartWithoutPartsWritesOnlyTheClosingLine)
{
    Email::MessageMultiPart multipart;
    EXPECT_EQ(multipart.toString(),
              QStringLiteral(
                  "content-transfer-encoding: 8bit\r\ncontent-type: multipart/related; boundary=%1\r\n\r\n--%1--\r\n")
                  .arg(multipart.boundary()));
}

TEST(MailMessage, ConnectionTypeTexts)
{
    EXPECT_EQ(Email::connectionTypeFromString(QStringLiteral("tls")), Email::Tls);
    EXPECT_EQ(Email::connectionTypeFromString(QStringLiteral("Ssl")), Email::Ssl);
    // A text that names neither TLS nor SSL, the empty one included, gives Tcp; the two lines
    // above show that letter case does not matter.
    EXPECT_EQ(Email::connectionTypeFromString(QStringLiteral("STARTTLS")), Email::Tcp);
    EXPECT_EQ(Email::connectionTypeFromString(QString()), Email::Tcp);
    EXPECT_EQ(Email::connectionTypeToString(Email::Tls), QStringLiteral("TLS"));
    // A number without a matching type gives an empty string.
    EXPECT_EQ(Email::connectionTypeToString(3), QString());
}
