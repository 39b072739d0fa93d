#include "hl7/encoding/TextCodec.h"

#include <QTextCodec>

namespace hl7 {

QString decodeText(QTextCodec* codec, const QByteArray& bytes)
{
    return codec ? codec->toUnicode(bytes) : QString::fromUtf8(bytes);
}

QByteArray encodeText(QTextCodec* codec, const QString& text)
{
    return codec ? codec->fromUnicode(text) : text.toUtf8();
}

}
