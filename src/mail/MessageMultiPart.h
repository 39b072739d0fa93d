#pragma once

#include "mail/MessagePart.h"

#include <QSharedPointer>
#include <QVector>

namespace Email {

// A multipart body: each part behind the boundary line, then the closing boundary line.
class MessageMultiPart : public MessagePart {
public:
    enum Subtype : quint8 {
        Mixed = 0,
        Digest = 1,
        Alternative = 2,
        Related = 3,
        Report = 4,
        Signed = 5,
        Encrypted = 6
    };

    // Draws a boundary of its own: 32 lower-case hexadecimal digits.
    explicit MessageMultiPart(Subtype subtype = Related);

    void addPart(const QSharedPointer<MessagePart>& part) { m_parts.append(part); }
    const QVector<QSharedPointer<MessagePart>>& parts() const { return m_parts; }
    void writeContent(QIODevice& device) const override;

private:
    QVector<QSharedPointer<MessagePart>> m_parts;
};

}
