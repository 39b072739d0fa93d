/*
 * Writes one MIME part: its header lines, a blank line, then the content. write() fixes that order
 * and leaves the content to the virtual writeContent(), which a multipart replaces to write its
 * nested parts, each again through write(). toString() goes through the same path into a memory
 * buffer.
 */
#include "mail/MessagePart.h"

#include "http/HttpStatus.h"

#include <QBuffer>

namespace Email {

namespace {

QString encodingText(MessagePart::Encoding encoding)
{
    switch (encoding) {
    case MessagePart::SevenBit:
        return QStringLiteral("7bit");
    case MessagePart::EightBit:
        return QStringLiteral("8bit");
    case MessagePart::Base64:
        return QStringLiteral("base64");
    case MessagePart::QuotedPrintable:
        return QStringLiteral("quoted-printable");
    }
    // Reached only by a value outside the enum; write() then leaves the encoding header out.
    return QString();
}

}  // namespace

MessagePart::MessagePart(const QString& contentId, const QString& name, const QString& contentType,
                         const QString& charset, const QString& boundary, Encoding encoding)
    : m_contentId(contentId),
      m_name(name),
      m_contentType(contentType),
      m_charset(charset),
      m_boundary(boundary),
      m_encoding(encoding)
{
}

MessagePart::~MessagePart() = default;

QString MessagePart::toString() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    write(buffer);
    return QString::fromUtf8(buffer.data());
}

void MessagePart::write(QIODevice& device) const
{
    Http::Headers headers;
    QString type = m_contentType;
    if (!m_name.isEmpty())
        type += QStringLiteral("; name=\"%1\"").arg(m_name);
    if (!m_charset.isEmpty())
        type += QStringLiteral("; charset=") + m_charset;
    if (!m_boundary.isEmpty())
        type += QStringLiteral("; boundary=") + m_boundary;
    headers.insert(Http::Headers::contentType, type);
    const QString encoding = encodingText(m_encoding);
    if (!encoding.isEmpty())
        headers.insert(Http::Headers::contentTransferEncoding, encoding);
    if (!m_contentId.isEmpty())
        headers.insert(Http::Headers::contentId, QStringLiteral("<%1>").arg(m_contentId));
    Http::Headers::unite(headers, m_extraHeaders);
    device.write(Http::formatHeaders(headers));
    device.write("\r\n");
    writeContent(device);
}

void MessagePart::writeContent(QIODevice& device) const
{
    // The bytes go out as they stand: m_encoding only labels them in the header, and nothing here
    // converts them. The line break after them lets a following boundary start on a line of its
    // own.
    device.write(m_content);
    device.write("\r\n");
}

}
