#include "settings/LegacyIniText.h"

namespace {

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
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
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
