#pragma once

#include <QString>

// The program's identity: names that also locate the system-wide INI file, and the version text.
namespace ApplicationInfo {

QString applicationName();
QString organizationName();
// "2.11.2.4303 (4508c14c)"
QString versionText();
// The schema version the database must carry: the first three numbers of the version.
QString schemaVersion();

}
