#pragma once

#include <QString>

// Checks of folders that settings name and the server writes to (log, temporary, certificates).

// True for a file-system root, a system folder (exactly, not its sub-folders) and a reserved
// device name (con, nul, com1.txt, ...).
bool isReservedOrSystemPath(const QString& path);

// Whether the folder may be used: not empty, not reserved, a writable directory or one that can
// be created below its nearest existing ancestor. Creates nothing; on false the message says why.
bool validateFolderPath(const QString& path, QString& message);

// The absolute, cleaned form of a path with the links of its existing part resolved, so that it
// can be compared with a folder; empty when the path runs through a link that leads nowhere.
QString resolvedPath(const QString& path);

// Whether the path lies in the folder (or is the folder), after both are resolved.
bool isPathInsideFolder(const QString& path, const QString& folder);
