#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// The SMTP server of notification e-mails.
class SmtpSettings : public BaseSettings, public SettingsSingltoneTemlate<SmtpSettings> {
    Q_OBJECT
public:
    static inline const QString smtpHostKey = QStringLiteral("smtp/smtpHost");
    static inline const QString smtpPortKey = QStringLiteral("smtp/smtpPort");
    static inline const QString smtpUserKey = QStringLiteral("smtp/smtpUser");
    static inline const QString smtpPasswordKey = QStringLiteral("smtp/smtpPassword");
    static inline const QString smtpConTypeKey = QStringLiteral("smtp/smtpConType");
    static inline const QString notifyTargetEmailKey = QStringLiteral("smtp/notifyTargetEmail");

private:
    friend class SettingsSingltoneTemlate<SmtpSettings>;
    SmtpSettings();
};
