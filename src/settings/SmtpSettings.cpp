/*
 * Names the SMTP keys, with the password as a secret one; the password passes through
 * scramblePassword on writing and again on reading, which relies on that function undoing itself.
 */
#include "settings/SmtpSettings.h"

#include "settings/PasswordScrambler.h"

SmtpSettings::SmtpSettings()
    : BaseSettings({smtpHostKey, smtpPortKey, smtpUserKey, smtpPasswordKey, smtpConTypeKey, notifyTargetEmailKey})
{
    setObjectName(QStringLiteral("SmtpSettings"));
    setSecretKeys({smtpPasswordKey});
}

QString SmtpSettings::smtpPassword() const
{
    const QString stored = getString(smtpPasswordKey, QString());
    return stored.isEmpty() ? QString() : scramblePassword(stored);
}

bool SmtpSettings::setSmtpPassword(const QString& value)
{
    return set(smtpPasswordKey, scramblePassword(value), true);
}
