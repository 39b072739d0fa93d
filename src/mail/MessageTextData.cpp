/*
 * Writes a mail body from a QString that stays unencoded until writeContent() turns it into UTF-8,
 * matching the charset named to the base class.
 */
#include "mail/MessageTextData.h"

#include <QIODevice>

namespace Email {

MessageTextData::MessageTextData(const QString& text, bool html)
    : MessagePart(QString(), QString(), html ? QStringLiteral("text/html") : QStringLiteral("text/plain"),
                  QStringLiteral("utf-8"), QString(), EightBit),
      m_text(text)
{
}

void MessageTextData::writeContent(QIODevice& device) const
{
    device.write(m_text.toUtf8());
    device.write("\r\n");
}

}
