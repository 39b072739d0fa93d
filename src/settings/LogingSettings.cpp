#include "settings/LogingSettings.h"

LogingSettings::LogingSettings()
    : BaseSettings({logLevelKey,
                    maxFileSizeKey,
                    maxFileCountKey,
                    dirPathKey})
{
    setObjectName(QStringLiteral("LogingSettings"));
}
