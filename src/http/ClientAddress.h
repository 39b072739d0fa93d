#pragma once

#include "http/Headers.h"

#include <QHostAddress>
#include <QList>
#include <QString>

namespace Http {

// The address of the client behind a request. Forwarding headers (X-Forwarded-For, then
// Forwarded) are believed only when the peer itself is one of the trusted proxies; the client is
// then the nearest address in them that is not a trusted proxy. Otherwise it is the peer.
QString clientAddress(const Headers& headers, const QHostAddress& peer, const QList<QHostAddress>& trustedProxies);

// "address:port" of this end of a connection, as a URL's authority (an IPv6 address in brackets).
QString localAuthority(const QHostAddress& local, quint16 port);

bool isTrustedProxy(const QHostAddress& address, const QList<QHostAddress>& trustedProxies);

// The addresses of a comma-separated list; entries that are not addresses are skipped.
QList<QHostAddress> parseAddressList(const QString& text);

}
