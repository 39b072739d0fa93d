#pragma once

#include <QString>
#include <QStringList>

// What requests leave in the temporary folder belongs to the run that made it: a start clears
// what an earlier run left, a stop what its own work abandoned.
namespace TemporaryFolder {

// Empties the folder: every file, symbolic link and subfolder inside it goes, subfolders with all
// they hold, but for the entries directly inside it named in `kept` (a kept folder goes once
// empty). Symbolic links are removed, never followed, and a file system mounted inside the folder
// is left alone, so nothing outside the folder is touched; nor is a folder of `spared` (a storage,
// the log folder) that lies inside it, with what it holds. The folder itself stays. The root and
// the system's temporary folder are never emptied, as other programs keep their files there.
void purge(const QString& folder, const QStringList& kept = {}, const QStringList& spared = {});

}
