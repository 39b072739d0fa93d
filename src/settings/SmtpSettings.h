#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// The SMTP server of notification e-mails. The password is stored scrambled.
class SmtpSettings : public BaseSettings, public SettingsSingletonTemplate<SmtpSettings> {
    Q_OBJECT
public:
    // Connection types of smtp/smtpConType.
    enum ConnectionType { PlainTcp = 0, Ssl = 1, Tls = 2 };

    static inline const QString smtpHostKey = QStringLiteral("smtp/smtpHost");
    static inline const QString smtpPortKey = QStringLiteral("smtp/smtpPort");
    static inline const QString smtpUserKey = QStringLiteral("smtp/smtpUser");
    static inline const QString smtpPasswordKey = QStringLiteral("smtp/smtpPassword");
    static inline const QString smtpConTypeKey = QStringLiteral("smtp/smtpConType");
    static inline const QString notifyTargetEmailKey = QStringLiteral("smtp/notifyTargetEmail");

    static inline const QString defaultSmtpHost = QStringLiteral("127.0.0.1");

    QString smtpHost() const { return getString(smtpHostKey, defaultSmtpHost); }
    // Below 1: e-mail is not configured.
    int smtpPort() const { return getInt(smtpPortKey, 0); }
    // The login, also the sender address.
    QString smtpUser() const { return getString(smtpUserKey, QString()); }
    // The stored password unscrambled; empty when none is stored.
    QString smtpPassword() const;
    int smtpConType() const { return getInt(smtpConTypeKey, PlainTcp); }
    // Whether plain TCP is stored as the connection type, rather than taken as the default: only
    // then may the login go over an unencrypted connection.
    bool plainTcpChosen() const
    {
        const auto stored = nonEmptyValue(smtpConTypeKey);
        return stored && stored->toInt() == PlainTcp;
    }
    // Default recipient of notification e-mails.
    QString notifyTargetEmail() const { return getString(notifyTargetEmailKey, QString()); }

    bool setSmtpHost(const QString& value) { return set(smtpHostKey, value, true); }
    bool setSmtpPort(int value) { return set(smtpPortKey, value, true); }
    bool setSmtpUser(const QString& value) { return set(smtpUserKey, value, true); }
    // Stores the password scrambled (the empty text stays empty).
    bool setSmtpPassword(const QString& value);
    bool setSmtpConType(int value) { return set(smtpConTypeKey, value, true); }
    bool setNotifyTargetEmail(const QString& value) { return set(notifyTargetEmailKey, value, true); }

private:
    friend class SettingsSingletonTemplate<SmtpSettings>;
    SmtpSettings();
};
