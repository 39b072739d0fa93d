/*
 * Converts connection types to and from their textual names, so that "tls" is read as Tls and
 * written back as "TLS", while an unknown text becomes Tcp.
 */
#include "mail/ConnectionType.h"

namespace Email {

QString connectionTypeToString(quint8 type)
{
    switch (type) {
    case Tcp:
        return QStringLiteral("TCP");
    case Ssl:
        return QStringLiteral("SSL");
    case Tls:
        return QStringLiteral("TLS");
    default:
        return QString();
    }
}

ConnectionType connectionTypeFromString(const QString& text)
{
    if (text.compare(QLatin1String("SSL"), Qt::CaseInsensitive) == 0)
        return Ssl;
    if (text.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
        return Tls;
    return Tcp;
}

}
