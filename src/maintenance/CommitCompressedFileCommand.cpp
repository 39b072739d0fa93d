/*
 * Swaps files by renaming, so that the stored file can be brought back until the database row is
 * updated. What has to be undone depends on how far the swap got, and the restore helper is told
 * so by a flag.
 */
#include "maintenance/CommitCompressedFileCommand.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "pipeline/StorageFiles.h"

#include <QFile>

namespace {

const QString backupSuffix = QStringLiteral(".bak.bak");

// The stored file back under its name after the swap began.
void commitCompressedFileCommandRestore(const QString& path, const QString& backup, bool convertedInPlace)
{
    // QFile::rename() does not overwrite an existing file, so a converted file already under the
    // stored name has to go first. If the second rename failed there is none to remove.
    if (convertedInPlace)
        QFile::remove(path);
    if (!QFile::rename(backup, path))
        logError(LogModuleTag::ServerCore)
            << "CommitCompressedFileCommand: restoring original file " << path << " failed";
}

void removeBackup(const QString& backup)
{
    // A backup that cannot be deleted does not fail the command, as file and row already agree;
    // its path is recorded instead.
    if (QFile::remove(backup))
        return;
    logDebug(LogModuleTag::ServerCore) << "CommitCompressedFileCommand: removing backup file " << backup << "failed";
    StorageFiles::recordUnremoved(backup);
}

}  // namespace

CommandResult CommitCompressedFileCommand::execute(QVariant& context)
{
    const MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    if (!data.object || data.tempFilePath.isEmpty())
        return CommandResult::fail();
    const QString path = data.object->filePath();
    const QString backup = path + backupSuffix;
    const auto failed = [&path] {
        logWarn(LogModuleTag::ServerCore) << "CommitCompressedFileCommand: updating dicom object " << path << " failed";
        return CommandResult::fail();
    };
    // Fails also when a backup of an earlier run is still there: the stored file stays as it is.
    if (path.isEmpty() || !QFile::rename(path, backup))
        return failed();
    // QFile::rename() falls back to copying when a plain rename is not possible, so the temporary
    // file may lie on another volume.
    if (!QFile::rename(data.tempFilePath, path)) {
        commitCompressedFileCommandRestore(path, backup, false);
        return failed();
    }
    SqlConnection connection;
    if (const DbStatus updated = DicomObjectsDAO::update(connection, *data.object); !updated) {
        logWarn(LogModuleTag::ServerCore) << "CommitCompressedFileCommand: " << updated.error().text();
        commitCompressedFileCommandRestore(path, backup, true);
        return failed();
    }
    // Comes last because the stored file cannot be restored once its backup is gone.
    removeBackup(backup);
    return CommandResult::proceed();
}
