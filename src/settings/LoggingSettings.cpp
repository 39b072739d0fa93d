#include "settings/LoggingSettings.h"

#include <QStandardPaths>

QString defaultLogDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/marvessa-dicom-server/logs");
}

LoggingSettings::LoggingSettings() : BaseSettings({logLevelKey, maxFileSizeKey, maxFileCountKey, dirPathKey})
{
    setObjectName(QStringLiteral("LoggingSettings"));
}
