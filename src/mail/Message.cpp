/*
 * Collects a mail's addresses and subject and writes it out as header lines followed by the
 * multipart body. Addresses and names are checked as they are set, so write() can place them in
 * lines without checking again. The envelope and the headers differ on purpose: allRecipients()
 * includes Bcc, but write() gives it no header line.
 */
#include "mail/Message.h"

#include "http/HttpStatus.h"
#include "mail/HeaderText.h"

#include <QIODevice>

namespace Email {

namespace {

bool isSafe(const QString& address, const QString& name)
{
    return isSafeAddressText(address) && isSafeAddressText(name);
}

QString displayForm(const Address& mailbox)
{
    if (mailbox.name.isEmpty())
        return QStringLiteral(" <%1>").arg(mailbox.address);
    return QStringLiteral(" %1 <%2>").arg(encodedHeaderText(mailbox.name), mailbox.address);
}

}  // namespace

Message::Message() : m_content(QSharedPointer<MessageMultiPart>::create(MessageMultiPart::Related))
{
}

bool Message::setSender(const QString& address, const QString& name)
{
    if (!isSafe(address, name))
        return false;
    m_sender = Address{address, name};
    return true;
}

bool Message::addRecipient(const QString& address, const QString& name)
{
    if (!isSafe(address, name))
        return false;
    m_to.append(Address{address, name});
    return true;
}

QList<Address> Message::allRecipients() const
{
    return m_cc + m_bcc + m_to;
}

void Message::write(QIODevice& device) const
{
    Http::Headers headers;
    headers.insert(Http::Headers::from, displayForm(m_sender));
    for (const Address& recipient : m_to)
        headers.insert(Http::Headers::to, displayForm(recipient));
    for (const Address& recipient : m_cc)
        headers.insert(Http::Headers::cc, displayForm(recipient));
    headers.insert(Http::Headers::subject,
                   m_subject.isEmpty() ? QString() : QStringLiteral(" ") + encodedHeaderText(m_subject));
    setMimeVersionHeader(headers);
    // No blank line is written here, because the body's own header lines, with its content type
    // and boundary, continue this block. m_content->write() then adds the blank line that ends it.
    device.write(Http::formatHeaders(headers));
    m_content->write(device);
}

}
