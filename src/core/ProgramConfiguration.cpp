/*
 * Looks a setting up by name in the environment, then in the system-wide INI file, and else takes
 * the fallback; an empty value counts as unset.
 */
#include "core/ProgramConfiguration.h"

#include "core/ApplicationInfo.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace ProgramConfiguration {

QString systemIniFilePath()
{
    const QSettings file(QSettings::IniFormat, QSettings::SystemScope, ApplicationInfo::organizationName(),
                         ApplicationInfo::applicationName());
    return file.fileName();
}

QString value(const QString& name, const QString& fallback)
{
    const QString fromEnvironment = qEnvironmentVariable(name.toLatin1().constData());
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Where the container marker exists the INI file is not read: only the environment overrides
    // the fallback.
    if (QFile::exists(QString::fromLatin1(containerMarker)))
        return fallback;
    const QString fromFile = QSettings(systemIniFilePath(), QSettings::IniFormat).value(name).toString();
    return fromFile.isEmpty() ? fallback : fromFile;
}

}
