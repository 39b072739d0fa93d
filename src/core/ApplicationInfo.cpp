/*
 * Gives the program's fixed names and builds its version texts from the constants in Version.
 */
#include "core/ApplicationInfo.h"

#include "core/Version.h"

namespace ApplicationInfo {

QString applicationName()
{
    return QStringLiteral("Marvessa DICOM Server (PACS)");
}

QString organizationName()
{
    return QStringLiteral("Marvessa");
}

QString versionText()
{
    return QStringLiteral("%1.%2.%3.%4 (%5)")
        .arg(Version::major)
        .arg(Version::minor)
        .arg(Version::patch)
        .arg(Version::build)
        .arg(QLatin1String(Version::revision));
}

QString schemaVersion()
{
    // Build number and revision are left out, so builds differing only in those share a schema
    // version.
    return QStringLiteral("%1.%2.%3").arg(Version::major).arg(Version::minor).arg(Version::patch);
}

}
