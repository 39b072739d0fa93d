#pragma once

#include "mail/Address.h"
#include "mail/MessageMultiPart.h"

#include <QList>
#include <QSharedPointer>

class QIODevice;

namespace Email {

// A notification e-mail: envelope addresses, subject and a multipart/related body. Copies share the
// body.
class Message {
public:
    Message();

    // Both refuse (false, nothing changes) an address or a name that could break out of its header
    // line or envelope command (see isSafeAddressText).
    bool setSender(const QString& address, const QString& name = QString());
    bool addRecipient(const QString& address, const QString& name = QString());
    void setSubject(const QString& subject) { m_subject = subject; }
    void addPart(const QSharedPointer<MessagePart>& part) { m_content->addPart(part); }

    const Address& sender() const { return m_sender; }
    const QString& subject() const { return m_subject; }
    const QSharedPointer<MessageMultiPart>& content() const { return m_content; }
    // Cc, then Bcc, then To: the order of the RCPT TO commands.
    QList<Address> allRecipients() const;
    // The header lines and the body; texts that are not printable ASCII go in as encoded words.
    void write(QIODevice& device) const;

private:
    Address m_sender;
    QList<Address> m_to;
    QList<Address> m_cc;
    QList<Address> m_bcc;
    QString m_subject;
    QSharedPointer<MessageMultiPart> m_content;
};

}
