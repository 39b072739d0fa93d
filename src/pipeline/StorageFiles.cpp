#include "pipeline/StorageFiles.h"

#include "core/logging/LogStream.h"
#include "db/UnremovedPathsDAO.h"
#include "dicom/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace StorageFiles {

namespace {

QString backupPathFor(const QString& storedPath)
{
    return storedPath + QStringLiteral(".replaced-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The set-aside file goes back to its place. When it cannot, it stays where it is, named in the log.
void restore(const QString& replacedBackup, const QString& storedPath)
{
    if (!QFile::rename(replacedBackup, storedPath)) {
        logError(LogModuleTag::StoreService) << " StorageFiles: can not restore " << storedPath << " from "
                                             << replacedBackup;
    }
}

}  // namespace

MoveResult moveIntoStorage(const QString& receivedPath, const QString& storedPath, QString& replacedBackup)
{
    replacedBackup.clear();
    const QString folder = QFileInfo(storedPath).absolutePath();
    if (!QDir().mkpath(folder))
        return MoveResult::FolderFailed;
    if (QFileInfo::exists(storedPath)) {
        const QString backup = backupPathFor(storedPath);
        if (!QFile::rename(storedPath, backup))
            return MoveResult::MoveFailed;
        replacedBackup = backup;
    }
    // QFile::rename copies when the temporary folder lies on another volume than the storage.
    if (QFile::rename(receivedPath, storedPath))
        return MoveResult::Moved;
    if (!replacedBackup.isEmpty())
        restore(replacedBackup, storedPath);
    replacedBackup.clear();
    return MoveResult::MoveFailed;
}

void moveBack(const QString& receivedPath, const QString& storedPath, const QString& replacedBackup)
{
    if (!storedPath.isEmpty() && QFileInfo::exists(storedPath) && !QFile::rename(storedPath, receivedPath)
        && !removeFileLogged(storedPath)) {
        logError(LogModuleTag::StoreService) << " StorageFiles: the file " << storedPath
                                             << " stays in the storage although it is not indexed";
    }
    if (!replacedBackup.isEmpty())
        restore(replacedBackup, storedPath);
}

bool removeOrRecord(const QString& path)
{
    if (removeFileLogged(path))
        return true;
    int id = -1;
    UnremovedPathsDAO::insert(path, id);
    return false;
}

}
