#include "settings/SmtpSettings.h"

SmtpSettings::SmtpSettings()
    : BaseSettings({smtpHostKey,
                    smtpPortKey,
                    smtpUserKey,
                    smtpPasswordKey,
                    smtpConTypeKey,
                    notifyTargetEmailKey})
{
    setObjectName(QStringLiteral("SmtpSettings"));
}
