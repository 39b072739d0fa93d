#pragma once

#include <QByteArray>
#include <QString>

class QTextCodec;

namespace hl7 {

// Bytes of the message's character set to text and back; without a codec, UTF-8.
QString decodeText(QTextCodec* codec, const QByteArray& bytes);
QByteArray encodeText(QTextCodec* codec, const QString& text);

}
