#pragma once

#include "http/Headers.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace Email {

// One MIME part: its header lines, an empty line, then its body.
class MessagePart {
public:
    // The texts of the content-transfer-encoding header.
    enum Encoding : quint8 { SevenBit = 0, EightBit = 1, Base64 = 2, QuotedPrintable = 3 };

    MessagePart(const QString& contentId, const QString& name, const QString& contentType, const QString& charset,
                const QString& boundary, Encoding encoding);
    virtual ~MessagePart();

    // The whole part as write() gives it.
    QString toString() const;
    void write(QIODevice& device) const;
    // The body; a plain part writes its bytes and a line break.
    virtual void writeContent(QIODevice& device) const;

    Http::Headers& extraHeaders() { return m_extraHeaders; }
    void setContent(const QByteArray& content) { m_content = content; }
    const QString& contentType() const { return m_contentType; }
    const QString& boundary() const { return m_boundary; }

private:
    Http::Headers m_extraHeaders;
    QByteArray m_content;
    QString m_contentId;
    QString m_name;
    QString m_contentType;
    QString m_charset;
    QString m_boundary;
    Encoding m_encoding;
};

}
