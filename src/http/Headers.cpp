#include "http/Headers.h"

#include <QRegularExpression>

namespace Http {

void Headers::add(Headers& headers, const QString& name, const QString& value)
{
    static const QRegularExpression separator(QStringLiteral(",\\s?"));
    const QString key = name.toLower();
    if (!value.contains(QLatin1Char(','))) {
        headers.insert(key, value);
        return;
    }
    for (const QString& piece : value.split(separator))
        headers.insert(key, piece);
}

QString Headers::value(const Headers& headers, const QString& name)
{
    return headers.QMap::value(name.toLower());
}

QStringList Headers::values(const Headers& headers, const QString& name)
{
    return headers.QMultiMap::values(name.toLower());
}

void Headers::unite(Headers& target, const Headers& other)
{
    target.QMultiMap::unite(other);
}

}
