#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// The administration HTTP service: port, administrator credentials, sessions, transfer limits.
class HttpServiceSettings : public BaseSettings, public SettingsSingltoneTemlate<HttpServiceSettings> {
    Q_OBJECT
public:
    static inline const QString httpPortKey = QStringLiteral("HttpServiceSettings/http-port");
    static inline const QString webLoginKey = QStringLiteral("HttpServiceSettings/web-login");
    static inline const QString webPasswordKey = QStringLiteral("HttpServiceSettings/web-password");
    static inline const QString webLifetimeKey = QStringLiteral("HttpServiceSettings/web-lifetime");
    static inline const QString webAcceptAddressKey = QStringLiteral("HttpServiceSettings/web-accept-address");
    static inline const QString webMasterCookieKey = QStringLiteral("HttpServiceSettings/web-mastercookie");
    static inline const QString maxHttpPayloadSizeKey = QStringLiteral("HttpServiceSettings/import/max-http-payload-size");
    static inline const QString importSessionTimeoutKey = QStringLiteral("HttpServiceSettings/import/session-timeout");

private:
    friend class SettingsSingltoneTemlate<HttpServiceSettings>;
    HttpServiceSettings();
};
