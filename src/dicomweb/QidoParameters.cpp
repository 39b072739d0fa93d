#include "dicomweb/QidoParameters.h"

namespace {

quint32 unsignedOr(const QString& text, quint32 fallback)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok ? value : fallback;
}

}  // namespace

QidoParameters QidoParameters::fromQuery(const QList<QPair<QString, QString>>& items)
{
    QidoParameters parameters;
    for (const auto& item : items) {
        const QString& key = item.first;
        if (key.startsWith(QLatin1String("fuzzymatch")) && item.second == QLatin1String("true"))
            parameters.fuzzymatch = true;
        if (key.startsWith(QLatin1String("includefield")))
            parameters.includefield << item.second;
        if (key.startsWith(QLatin1String("limit")))
            parameters.limit = unsignedOr(item.second, QidoParameters().limit);
        if (key.startsWith(QLatin1String("offset")))
            parameters.offset = unsignedOr(item.second, 0);
    }
    return parameters;
}
