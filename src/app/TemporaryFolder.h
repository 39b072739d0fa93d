#pragma once

#include <QString>
#include <QStringList>

// The server's temporary files live in a work folder it makes for itself inside the configured
// temporary folder and marks as its own; what requests leave there belongs to the run that made
// it: a start clears what an earlier run left, a stop what its own work abandoned. Nothing else in
// the configured folder is ever read, followed or removed.
namespace TemporaryFolder {

// The file whose presence marks a work folder as the server's.
inline constexpr const char* markName = ".marvessa-work";

// How folders mounted inside the work folder are told apart: by the mount id statx gives (the
// mount table when the kernel gives none), or by the mount table alone.
enum class MountSource { MountId, MountTable };

// Makes the work folder (its parents too) and marks it; a folder found without the mark is taken
// as the server's only when empty. False, with a WARN, when the path is a link, a file, or an
// unmarked folder that holds anything: then it is not the server's and is never emptied.
bool claim(const QString& workFolder);

// Empties a marked work folder: every file, symbolic link and subfolder inside it goes, subfolders
// with all they hold, but for the mark and the entries directly inside it named in `kept` (a kept
// folder goes once empty). Symbolic links are removed, never followed; a folder on another mount,
// a bind mount of the same file system included, is left alone. Nothing is removed when the folder
// is unmarked or a link, or when the mounts inside it can't be told (a WARN says why).
void empty(const QString& workFolder, const QStringList& kept = {}, MountSource source = MountSource::MountId);

}
