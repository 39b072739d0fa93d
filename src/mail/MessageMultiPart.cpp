/*
 * Builds a multipart body around a random boundary drawn once, at construction. The base class
 * announces that boundary in the content type, and writeContent() then puts it between the parts,
 * so both must use the same value.
 */
#include "mail/MessageMultiPart.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QRandomGenerator>

namespace Email {

namespace {

QString multipartType(MessageMultiPart::Subtype subtype)
{
    // Indexed by the value of Subtype, so the order here must follow the enum.
    static const char* const types[]
        = {"multipart/mixed",  "multipart/digest", "multipart/alternative", "multipart/related",
           "multipart/report", "multipart/signed", "multipart/encrypted"};
    return QString::fromLatin1(types[subtype]);
}

QString newBoundary()
{
    const QByteArray seed = QByteArray::number(QRandomGenerator::global()->generate64());
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Md5).toHex());
}

}  // namespace

MessageMultiPart::MessageMultiPart(Subtype subtype)
    : MessagePart(QString(), QString(), multipartType(subtype), QString(), newBoundary(), EightBit)
{
}

void MessageMultiPart::writeContent(QIODevice& device) const
{
    const QByteArray line = "--" + boundary().toLatin1();
    for (const QSharedPointer<MessagePart>& part : m_parts) {
        device.write(line + "\r\n");
        part->write(device);
    }
    device.write(line + "--\r\n");
}

}
