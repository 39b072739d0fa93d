/*
 * Registers the four log keys with the base settings group and builds the default log folder below
 * the user's generic data location.
 */
#include "settings/LogingSettings.h"

#include <QStandardPaths>

QString defaultLogDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/marvessa-dicom-server/logs");
}

LogingSettings::LogingSettings() : BaseSettings({logLevelKey, maxFileSizeKey, maxFileCountKey, dirPathKey})
{
    setObjectName(QStringLiteral("LogingSettings"));
}
