#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// The AMQP broker of the worklist consumer and the AMQP notifications. The password is stored
// scrambled. Without a stored login or password the broker defaults apply: MARVESSA_AMQP_DEFAULT_USER
// and MARVESSA_AMQP_DEFAULT_PASSWORD from the environment or the system-wide INI file, else the
// built-in ones.
class ExchangeSettings : public BaseSettings, public SettingsSingletonTemplate<ExchangeSettings> {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("exchange/enabled");
    static inline const QString hostKey = QStringLiteral("exchange/host");
    static inline const QString portKey = QStringLiteral("exchange/port");
    static inline const QString channelKey = QStringLiteral("exchange/channel");
    static inline const QString urlKey = QStringLiteral("exchange/url");
    static inline const QString userKey = QStringLiteral("exchange/user");
    // Kept and backed up; nothing reads it.
    static inline const QString nameKey = QStringLiteral("exchange/name");
    static inline const QString passwordKey = QStringLiteral("exchange/password");

    static inline const QString defaultHost = QStringLiteral("127.0.0.1");
    static constexpr int defaultPort = 5672;
    static constexpr int defaultChannel = 1;
    static inline const QString defaultUrl = QStringLiteral("/");

    static QString defaultUser();
    static QString defaultPassword();
    // Whether the login is the one built into the program (neither configured nor overridden).
    static bool isBuiltInLogin(const QString& user, const QString& password);

    bool enabled() const { return getBool(enabledKey); }
    QString host() const { return getString(hostKey, defaultHost); }
    int port() const { return getInt(portKey, defaultPort); }
    int channel() const { return getInt(channelKey, defaultChannel); }
    // The AMQP virtual host.
    QString url() const { return getString(urlKey, defaultUrl); }
    QString user() const { return getString(userKey, defaultUser()); }
    // The stored password unscrambled, or the default password when none is stored.
    QString password() const;

    bool setEnabled(bool value) { return set(enabledKey, value, true); }
    bool setHost(const QString& value) { return set(hostKey, value, true); }
    bool setPort(int value) { return set(portKey, value, true); }
    bool setChannel(int value) { return set(channelKey, value, true); }
    bool setUrl(const QString& value) { return set(urlKey, value, true); }
    bool setUser(const QString& value) { return set(userKey, value, true); }
    bool setName(const QString& value) { return set(nameKey, value, true); }
    // Stores the password scrambled.
    bool setPassword(const QString& value);

private:
    friend class SettingsSingletonTemplate<ExchangeSettings>;
    ExchangeSettings();
};
