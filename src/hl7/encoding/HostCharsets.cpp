#include "hl7/encoding/HostCharsets.h"

#include <QHash>
#include <QTextCodec>

namespace hl7 {

namespace {

// The codec names of the character sets of HL7 table 0211, by their lower-cased codes. ISO IR14
// (JIS X 0201) is read as Shift_JIS, whose single bytes are JIS X 0201. CNS 11643-1992 has no
// codec here.
QString tableCodecName(const QString& code)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("ascii"), QStringLiteral("US-ASCII")},
        {QStringLiteral("8859/1"), QStringLiteral("ISO-8859-1")},
        {QStringLiteral("8859/2"), QStringLiteral("ISO-8859-2")},
        {QStringLiteral("8859/3"), QStringLiteral("ISO-8859-3")},
        {QStringLiteral("8859/4"), QStringLiteral("ISO-8859-4")},
        {QStringLiteral("8859/5"), QStringLiteral("ISO-8859-5")},
        {QStringLiteral("8859/6"), QStringLiteral("ISO-8859-6")},
        {QStringLiteral("8859/7"), QStringLiteral("ISO-8859-7")},
        {QStringLiteral("8859/8"), QStringLiteral("ISO-8859-8")},
        {QStringLiteral("8859/9"), QStringLiteral("ISO-8859-9")},
        {QStringLiteral("8859/15"), QStringLiteral("ISO-8859-15")},
        {QStringLiteral("iso ir14"), QStringLiteral("Shift_JIS")},
        {QStringLiteral("iso ir87"), QStringLiteral("ISO-2022-JP")},
        {QStringLiteral("iso ir159"), QStringLiteral("ISO-2022-JP-1")},
        {QStringLiteral("gb 18030-2000"), QStringLiteral("GB18030")},
        {QStringLiteral("ks x 1001"), QStringLiteral("EUC-KR")},
        {QStringLiteral("big-5"), QStringLiteral("Big5")},
        {QStringLiteral("unicode utf-8"), QStringLiteral("UTF-8")},
    };
    return names.value(code, code);
}

// UTF-16 and UTF-32 text cannot stand in a frame whose separators are single bytes: a message
// read that far was not written in them.
QTextCodec* singleByteSeparated(QTextCodec* codec)
{
    if (!codec)
        return nullptr;
    const QByteArray name = codec->name();
    return name.startsWith("UTF-16") || name.startsWith("UTF-32") ? nullptr : codec;
}

}

QTextCodec* codecForCharset(const QString& charset, const HostCharsets& host)
{
    if (charset.isEmpty())
        return QTextCodec::codecForName(host.encoding.toLatin1());
    const QString code = charset.trimmed().toLower();
    const QString name = code == QLatin1String("unicode") ? host.unicodeInterpreter : tableCodecName(code);
    return singleByteSeparated(QTextCodec::codecForName(name.toLatin1()));
}

}
