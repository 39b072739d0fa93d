#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// The work factor of new password digests: MARVESSA_PASSWORD_ITERATIONS (environment or system-wide INI
// file) within the bounds PasswordDigest accepts, else PasswordDigest's default.
int webPasswordIterations();
// The digest of an administrator password as it is stored (PasswordDigest, a fresh salt each time).
QString webPasswordDigest(const QString& password);

// The administration HTTP service: port, administrator credentials, sessions, master cookie, and
// the limits of server-to-server transfers. The password is never stored, only its digest; a load
// that finds no login or digest fills in the default login and the digest of the default password
// (MARVESSA_WEB_DEFAULT_LOGIN and MARVESSA_WEB_DEFAULT_PASSWORD from the environment or the
// system-wide INI file, else the built-in ones).
class HttpServiceSettings : public BaseSettings, public SettingsSingletonTemplate<HttpServiceSettings> {
    Q_OBJECT
public:
    static inline const QString httpPortKey = QStringLiteral("HttpServiceSettings/http-port");
    static inline const QString webLoginKey = QStringLiteral("HttpServiceSettings/web-login");
    static inline const QString webPasswordKey = QStringLiteral("HttpServiceSettings/web-password");
    static inline const QString webLifetimeKey = QStringLiteral("HttpServiceSettings/web-lifetime");
    static inline const QString webAcceptAddressKey = QStringLiteral("HttpServiceSettings/web-accept-address");
    static inline const QString webMasterCookieKey = QStringLiteral("HttpServiceSettings/web-mastercookie");
    static inline const QString maxHttpPayloadSizeKey
        = QStringLiteral("HttpServiceSettings/import/max-http-payload-size");
    static inline const QString importSessionTimeoutKey = QStringLiteral("HttpServiceSettings/import/session-timeout");
    static inline const QString trustedProxiesKey = QStringLiteral("HttpServiceSettings/trusted-proxies");
    static inline const QString idleTimeoutKey = QStringLiteral("HttpServiceSettings/idle-timeout");
    static inline const QString requestTimeoutKey = QStringLiteral("HttpServiceSettings/request-timeout");
    static inline const QString maxConnectionsKey = QStringLiteral("HttpServiceSettings/max-connections");
    static inline const QString maxConnectionsPerAddressKey
        = QStringLiteral("HttpServiceSettings/max-connections-per-address");
    static inline const QString maxDocumentBodySizeKey = QStringLiteral("HttpServiceSettings/max-document-body-size");

    static constexpr uint defaultHttpPort = 8000;
    static constexpr int defaultWebLifetimeSeconds = 1800;
    static constexpr int defaultMaxHttpPayloadSizeMiB = 512;
    static constexpr int defaultImportSessionTimeoutSeconds = 180;
    static inline const QString defaultTrustedProxies;
    static constexpr int defaultIdleTimeoutSeconds = 30;
    static constexpr int defaultRequestTimeoutSeconds = 30;
    static constexpr int defaultMaxConnections = 200;
    static constexpr int defaultMaxConnectionsPerAddress = 50;
    static constexpr int defaultMaxDocumentBodySizeKiB = 1024;

    static QString defaultWebLogin();
    static QString defaultWebPassword();

    // 8000 when the stored value is not a number.
    uint httpPort() const;
    // The administrator login; writes and returns the default login when none is stored.
    QString webLogin();
    // Whether the password is the administrator's. A digest of the older form (one salted SHA-512
    // round, 128 hexadecimal digits) still matches, and is then replaced by a digest of the current
    // form.
    bool checkWebPassword(const QString& password);
    // Stores a new login and the digest of a new password in one transaction, and revokes the
    // master cookie with them: whoever knew the old login data may know the cookie too.
    bool setWebCredentials(const QString& login, const QString& password);
    // Session lifetime in seconds: 1800 when the value is not a number or 0.
    int webLifetime() const;
    // When not empty, a request carrying the cookie "master" with this value passes without a session.
    QString webMasterCookie() const { return cachedValue(webMasterCookieKey).toString(); }
    // The address the master cookie is accepted from; empty: everywhere.
    QString webAcceptAddress() const { return cachedValue(webAcceptAddressKey).toString(); }
    int maxHttpPayloadSize() const { return getInt(maxHttpPayloadSizeKey, defaultMaxHttpPayloadSizeMiB); }
    int importSessionTimeout() const { return getInt(importSessionTimeoutKey, defaultImportSessionTimeoutSeconds); }
    // Comma-separated addresses of the reverse proxies whose forwarding headers name the client;
    // empty: the client is always the peer of the connection.
    QString trustedProxies() const { return getString(trustedProxiesKey, defaultTrustedProxies); }
    // The limits of the connections of both HTTP services (administration and DICOMweb), each
    // taken when its service starts; a value below 1 means the default. Seconds a connection may
    // stay idle, seconds in which a request's head must arrive (and its body or answer make
    // progress), connections open at once per port, and the share of them one client address may
    // hold.
    int idleTimeout() const { return positiveInt(idleTimeoutKey, defaultIdleTimeoutSeconds); }
    int requestTimeout() const { return positiveInt(requestTimeoutKey, defaultRequestTimeoutSeconds); }
    int maxConnections() const { return positiveInt(maxConnectionsKey, defaultMaxConnections); }
    int maxConnectionsPerAddress() const
    {
        return positiveInt(maxConnectionsPerAddressKey, defaultMaxConnectionsPerAddress);
    }
    // KiB of a request body that is parsed whole (JSON, a form, INI text); a value below 1 means
    // the default.
    int maxDocumentBodySize() const { return positiveInt(maxDocumentBodySizeKey, defaultMaxDocumentBodySizeKiB); }

    bool setHttpPort(int port) { return set(httpPortKey, port, true); }
    bool setWebLifetime(int seconds) { return set(webLifetimeKey, seconds, true); }
    bool setImportSessionTimeout(int seconds) { return set(importSessionTimeoutKey, seconds, true); }
    // A size below 1 is stored as 512.
    bool setMaxHttpPayloadSize(int mebibytes)
    {
        return set(maxHttpPayloadSizeKey, mebibytes < 1 ? defaultMaxHttpPayloadSizeMiB : mebibytes, true);
    }
    // Refused while the group has not loaded.
    bool setWebMasterCookie(const QString& value);
    bool setWebAcceptAddress(const QString& value);

protected:
    bool loadOn(SqlConnection& connection) override;

private:
    friend class SettingsSingletonTemplate<HttpServiceSettings>;
    int positiveInt(const QString& key, int defaultValue) const
    {
        const int value = getInt(key, defaultValue);
        return value > 0 ? value : defaultValue;
    }
    HttpServiceSettings();
};
