#pragma once

#include <QString>

// The program's own configuration outside the database: the environment and the system-wide INI
// file (section [General]) that also holds the DB_ connection keys.
namespace ProgramConfiguration {

// A file whose presence means the program runs in a container, where only the environment counts.
constexpr const char* containerMarker = "/.docker";

QString systemIniFilePath();

// The environment variable when it is set and not empty; otherwise, outside a container (no
// "/.docker"), the key of the same name in the system-wide INI file; otherwise the fallback.
QString value(const QString& name, const QString& fallback);

}  // namespace ProgramConfiguration
