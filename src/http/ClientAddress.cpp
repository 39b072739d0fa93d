/*
 * Works out which address a request is attributed to, and formats and parses addresses for that.
 * The peer's address is the answer unless the peer is a trusted proxy; then the hops of
 * X-Forwarded-For are searched, then those of Forwarded, and the peer is the fallback when neither
 * yields an address outside the trusted list.
 */
#include "http/ClientAddress.h"

#include <QRegularExpression>

#include <optional>

namespace Http {

bool isTrustedProxy(const QHostAddress& address, const QList<QHostAddress>& trustedProxies)
{
    for (const QHostAddress& proxy : trustedProxies) {
        if (proxy.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

namespace {

// A Forwarded node may be quoted, bracketed (IPv6) and carry a port.
QString nodeAddress(QString node)
{
    node.remove(QLatin1Char('"'));
    if (node.startsWith(QLatin1Char('[')))
        return node.mid(1, node.indexOf(QLatin1Char(']')) - 1);
    if (node.count(QLatin1Char(':')) == 1)
        return node.left(node.indexOf(QLatin1Char(':')));
    return node;
}

QStringList forwardedFor(const Headers& headers)
{
    static const QRegularExpression forPair(QStringLiteral("for=([^,;]+)"), QRegularExpression::CaseInsensitiveOption);
    QStringList nodes;
    for (const QString& element : Headers::values(headers, QStringLiteral("forwarded"))) {
        const QRegularExpressionMatch match = forPair.match(element);
        if (match.hasMatch())
            nodes << nodeAddress(match.captured(1).trimmed());
    }
    return nodes;
}

// Walks the hops from the nearest to the farthest and takes the first that is not our proxy.
std::optional<QHostAddress> firstUntrusted(const QStringList& hops, const QList<QHostAddress>& trustedProxies)
{
    for (const QString& hop : hops) {
        const QHostAddress address(hop.trimmed());
        if (!address.isNull() && !isTrustedProxy(address, trustedProxies))
            return address;
    }
    return std::nullopt;
}

// Gives an IPv4-mapped address its plain form, so that one client has the same text over either
// kind of socket.
QString addressText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

}  // namespace

QString clientAddress(const Headers& headers, const QHostAddress& peer, const QList<QHostAddress>& trustedProxies)
{
    if (!isTrustedProxy(peer, trustedProxies))
        return addressText(peer);
    if (const auto client = firstUntrusted(Headers::values(headers, QStringLiteral("x-forwarded-for")), trustedProxies))
        return addressText(*client);
    if (const auto client = firstUntrusted(forwardedFor(headers), trustedProxies))
        return addressText(*client);
    return addressText(peer);
}

QString localAuthority(const QHostAddress& local, quint16 port)
{
    const QString address = addressText(local);
    const QString host = address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    return host + QLatin1Char(':') + QString::number(port);
}

QList<QHostAddress> parseAddressList(const QString& text)
{
    QList<QHostAddress> addresses;
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QHostAddress address(entry.trimmed());
        if (!address.isNull())
            addresses << address;
    }
    return addresses;
}

}
