#pragma once

#include <QString>

namespace Email {

// How the SMTP client reaches its server: plain TCP, TLS from the first byte, or plain TCP turned
// to TLS with STARTTLS.
enum ConnectionType : quint8 { Tcp = 0, Ssl = 1, Tls = 2 };

// "TCP", "SSL", "TLS"; empty for another value.
QString connectionTypeToString(quint8 type);
// "SSL" and "TLS" in any letter case; anything else is TCP.
ConnectionType connectionTypeFromString(const QString& text);

// How the client logs in.
enum AuthMethod : quint8 { AuthPlain = 0, AuthLogin = 1 };

}
