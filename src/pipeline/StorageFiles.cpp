#include "pipeline/StorageFiles.h"

#include "core/KnownFolders.h"
#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/UnremovedPathsDAO.h"
#include "core/FileUtils.h"
#include "dicom/records/StoragePathRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QUuid>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

namespace StorageFiles {

namespace {

constexpr qint64 copyBlockSize = 1 << 20;

// Moves into storage folders share it; removing empty folders takes it alone, so that a folder
// another item has just made is never removed before its file is in it.
QReadWriteLock& storageFoldersLock()
{
    static QReadWriteLock lock;
    return lock;
}

QString backupPathFor(const QString& storedPath)
{
    return storedPath + QStringLiteral(".replaced-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The set-aside file goes back to its place. When it cannot, it stays where it is, named in the log.
void storageFilesRestore(const QString& replacedBackup, const QString& storedPath)
{
    if (!QFile::rename(replacedBackup, storedPath)) {
        logError(LogModuleTag::StoreService)
            << " StorageFiles: cannot restore " << storedPath << " from " << replacedBackup;
    }
}

// Copies into a new file, unbuffered so that a full volume fails the write that hits it; a copy
// that fails is removed.
bool copyFile(const QString& from, const QString& to)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly)
        || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return false;
    bool copied = true;
    while (copied && !source.atEnd()) {
        const QByteArray block = source.read(copyBlockSize);
        copied = !block.isEmpty() && target.write(block) == block.size();
    }
    target.close();
    if (copied && target.error() == QFileDevice::NoError)
        return true;
    QFile::remove(to);
    return false;
}

// A rename within a volume, a copy across volumes. Not QFile::rename: on a full target volume its
// copy leaves the partial file behind, or even reports a small file moved whose bytes were lost.
bool moveFile(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV || !copyFile(from, to))
        return false;
    if (QFile::remove(from))
        return true;
    QFile::remove(to);
    return false;
}

// A move that never replaces a file: the kernel refuses one already there. File systems that
// cannot refuse by themselves (and moves across volumes) check first.
MoveResult moveUnlessOccupied(const QString& from, const QString& to)
{
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return MoveResult::Moved;
    if (errno == EEXIST)
        return MoveResult::Occupied;
    if (errno != EINVAL && errno != ENOSYS && errno != EXDEV)
        return MoveResult::MoveFailed;
    if (QFileInfo::exists(to))
        return MoveResult::Occupied;
    return moveFile(from, to) ? MoveResult::Moved : MoveResult::MoveFailed;
}

MoveResult moveOnce(const QString& from, const QString& to, Existing existing)
{
    if (existing == Existing::Keep)
        return moveUnlessOccupied(from, to);
    return moveFile(from, to) ? MoveResult::Moved : MoveResult::MoveFailed;
}

// A folder made once is taken to exist; when the move fails, it may have been removed behind the
// program's back, and it is made again for one more try.
MoveResult moveIntoFolder(KnownFolders& folders, const QString& from, const QString& to, const QString& folder,
                          Existing existing)
{
    const MoveResult moved = moveOnce(from, to, existing);
    if (moved != MoveResult::MoveFailed)
        return moved;
    folders.forget(folder);
    return folders.make(folder) ? moveOnce(from, to, existing) : MoveResult::MoveFailed;
}

}  // namespace

MoveResult moveIntoStorage(KnownFolders& folders, const QString& receivedPath, const QString& storedPath,
                           QString& replacedBackup, Existing existing)
{
    replacedBackup.clear();
    QReadLocker foldersInUse(&storageFoldersLock());
    const QString folder = QFileInfo(storedPath).absolutePath();
    if (!folders.make(folder))
        return MoveResult::FolderFailed;
    if (existing == Existing::Keep)
        return moveIntoFolder(folders, receivedPath, storedPath, folder, existing);
    if (QFileInfo::exists(storedPath)) {
        const QString backup = backupPathFor(storedPath);
        if (!QFile::rename(storedPath, backup))
            return MoveResult::MoveFailed;
        replacedBackup = backup;
    }
    if (moveIntoFolder(folders, receivedPath, storedPath, folder, existing) == MoveResult::Moved)
        return MoveResult::Moved;
    if (!replacedBackup.isEmpty())
        storageFilesRestore(replacedBackup, storedPath);
    replacedBackup.clear();
    return MoveResult::MoveFailed;
}

void moveBack(const QString& receivedPath, const QString& storedPath, const QString& replacedBackup)
{
    if (!storedPath.isEmpty() && QFileInfo::exists(storedPath) && !moveFile(storedPath, receivedPath)
        && !removeFileLogged(storedPath)) {
        logError(LogModuleTag::StoreService)
            << " StorageFiles: the file " << storedPath << " stays in the storage although it is not indexed";
    }
    if (!replacedBackup.isEmpty())
        storageFilesRestore(replacedBackup, storedPath);
}

void removeEmptyFolders(KnownFolders& folders, const QString& storageRoot, const QString& storedPath)
{
    QWriteLocker noMovesUnderWay(&storageFoldersLock());
    QString folder = QFileInfo(QDir::cleanPath(storedPath)).path();
    while (StoragePathRules::liesUnder(storageRoot, folder) && QDir().rmdir(folder)) {
        folders.forget(folder);
        folder = QFileInfo(folder).path();
    }
}

bool removeFolderAndEmptyParents(const QString& folder, const QStringList& roots, KnownFolders* known)
{
    const auto mayClimbTo = [&roots](const QString& parent) {
        bool below = false;
        for (const QString& root : roots) {
            if (QDir::cleanPath(root) == parent || StoragePathRules::liesUnder(parent, root))
                return false;
            below = below || StoragePathRules::liesUnder(root, parent);
        }
        return below;
    };
    QWriteLocker noMovesUnderWay(&storageFoldersLock());
    QString current = QDir::cleanPath(folder);
    if (!QDir().rmdir(current))
        return false;
    do {
        if (known != nullptr)
            known->forget(current);
        current = QFileInfo(current).path();
    } while (mayClimbTo(current) && QDir().rmdir(current));
    return true;
}

bool removeOrRecord(const QString& path)
{
    if (removeFileLogged(path))
        return true;
    recordUnremoved(path);
    return false;
}

bool recordUnremoved(const QString& path)
{
    SqlConnection connection;
    const DbResult<int> recorded = UnremovedPathsDAO::insert(connection, path);
    if (recorded.isFailure())
        logWarn(LogModuleTag::Storage) << "StorageFiles: cannot record " << path
                                       << " for the garbage collector: " << recorded.error().text();
    return bool(recorded);
}
}
