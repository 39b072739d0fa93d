#pragma once

#include <QString>
#include <QStringList>

class KnownFolders;

// File moves of the store pipeline between the temporary folder and a storage, each with its way
// back, so that a failed item leaves the storage as it found it. Stored paths come from
// DicomObject::filePath, which keeps them under their storage root.
namespace StorageFiles {

// Occupied: a file was already at the stored path and stays there untouched.
enum class MoveResult { Moved, FolderFailed, MoveFailed, Occupied };

// What a move does with a file already at the stored path.
enum class Existing { Replace, Keep };

// Moves the received file to its stored path, creating the folder. A file already there is set
// aside next to it and named in replacedBackup (empty when there was none); a failed move puts it
// back. Across volumes the file is copied, and a copy that fails (a full storage) is removed
// again, so that no partial file stays at the stored path. With Existing::Keep a file already
// there is left alone and the answer is Occupied; the check and the move are then one step. The
// folder is made through `folders`.
MoveResult moveIntoStorage(KnownFolders& folders, const QString& receivedPath, const QString& storedPath,
                           QString& replacedBackup, Existing existing = Existing::Replace);

// Undoes moveIntoStorage: the file goes back to receivedPath (or is removed when it cannot go
// back), and a replaced file returns to the stored path.
void moveBack(const QString& receivedPath, const QString& storedPath, const QString& replacedBackup);

// Removes the folders of a stored path that are empty, deepest first, up to (not including) the
// storage root: what a refused object made and left empty. Waits for the moves under way, which
// may be about to fill one of them. `folders` forgets each.
void removeEmptyFolders(KnownFolders& folders, const QString& storageRoot, const QString& storedPath);

// Removes the folder when it is empty, then each parent that has become empty, deepest first,
// while the parent lies below one of the roots and holds none of them: the walk never removes a
// root or climbs above one. `known`, when given, forgets each. True when the folder is gone.
bool removeFolderAndEmptyParents(const QString& folder, const QStringList& roots, KnownFolders* known);

// Removes a file; one that exists and resists is recorded for the garbage collector. True when the
// file is gone.
bool removeOrRecord(const QString& path);

// Records a file or folder that resists removal for the garbage collector, on a connection of its
// own; when even that fails the path stays behind unnoticed, which is logged. True when recorded.
bool recordUnremoved(const QString& path);
}
