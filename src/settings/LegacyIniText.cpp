#include "settings/LegacyIniText.h"

#include <QRegularExpression>
#include <QTextCodec>

namespace {

// A Unicode signature (UTF-8, UTF-16 or UTF-32) names the encoding. Without one the text is read
// as UTF-8 when it is valid UTF-8, else in the system's encoding (files of older installations were
// written in it), or as Latin-1 where the system's encoding is UTF-8 too, so no byte is lost.
QString legacyIniTextDecoded(const QByteArray& text)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec* bySignature = QTextCodec::codecForUtfText(text, nullptr);
    if (bySignature != nullptr)
        return bySignature->toUnicode(text);
    QTextCodec::ConverterState state;
    const QString asUtf8 = utf8->toUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars == 0)
        return asUtf8;
    QTextCodec* system = QTextCodec::codecForLocale();
    return (system->mibEnum() == utf8->mibEnum() ? QTextCodec::codecForName("ISO-8859-1") : system)->toUnicode(text);
}

QString legacyIniTextUnquoted(const QString& value)
{
    const QChar quote = QLatin1Char('"');
    if (value.size() >= 2 && value.startsWith(quote) && value.endsWith(quote))
        return value.mid(1, value.size() - 2);
    return value;
}

}  // namespace

QMap<QString, QString> parseLegacyConfiguration(const QByteArray& text)
{
    QMap<QString, QString> settings;
    QString section;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString& rawLine : legacyIniTextDecoded(text).split(lineBreak)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString fullKey = section.isEmpty() ? key : section + QLatin1Char('/') + key;
        settings.insert(fullKey, legacyIniTextUnquoted(line.mid(equals + 1).trimmed()));
    }
    return settings;
}

bool isUnsetIniValue(const QString& key, const QString& value)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() || (key == QLatin1String("smtp/port") && trimmed == QLatin1String("0"));
}
