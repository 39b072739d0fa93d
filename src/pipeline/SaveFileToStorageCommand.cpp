/*
 * Moves a received file into a storage, or ends the item early when the object is already indexed
 * and must not be overwritten. execute and undo take the item's record out of the context, hand it
 * to place or takeBack and put it back. place settles the storage and the path before the move;
 * after a successful one the record holds the stored path, the backup of a replaced file and the
 * in-flight note, from which takeBack reverses it.
 */
#include "pipeline/SaveFileToStorageCommand.h"

#include "core/logging/LogStream.h"
#include "pipeline/InFlightFiles.h"
#include "pipeline/IndexLookUp.h"
#include "pipeline/StorageFiles.h"
#include "pipeline/StoreDicomFileContextData.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QFileInfo>

namespace {

constexpr qint64 bytesPerMegabyte = 1048576;

bool isIndexed(const DicomObject& object)
{
    // The order matters: series and study are followed only once isStored() holds.
    return object.isStored() && object.series->id != -1 && object.series->study->id != -1;
}

// With a storage root at hand, only the object's own values (UIDs, Patient ID) keep the layout from
// making its path.
FailureReason pathRefusal(const DicomObject& object)
{
    const bool hasRoot = object.storageDevice && !object.storageDevice->storagePath().isEmpty();
    return hasRoot ? FailureReason::CannotUnderstand : FailureReason::OutOfResources;
}

}  // namespace

SaveFileToStorageCommand::SaveFileToStorageCommand(std::shared_ptr<StorageDevicesCache> storages, KnownFolders& folders)
    : m_storages(std::move(storages)), m_folders(folders)
{
}

CommandResult SaveFileToStorageCommand::execute(QVariant& context)
{
    std::optional<StoreDicomFileContextData> item = StoreDicomFileContextData::loadedItem(context);
    if (!item)
        return CommandResult::fail();
    const CommandResult result = place(*item, *m_storages, m_folders);
    // Written back after a failure too, since undo reads the record from the context and not from
    // this local one.
    context = StoreDicomFileContextData::toVariant(*item);
    return result;
}

void SaveFileToStorageCommand::undo(QVariant& context)
{
    StoreDicomFileContextData data = StoreDicomFileContextData::fromVariant(context);
    takeBack(data, m_folders);
    context = StoreDicomFileContextData::toVariant(data);
}

CommandResult SaveFileToStorageCommand::place(StoreDicomFileContextData& data, StorageDevicesCache& storages,
                                              KnownFolders& folders)
{
    DicomObject& object = *data.object;
    if (isIndexed(object)) {
        const bool overwrite = ArchivingAndStorageSettings::instance()->overwriteImage();
        logTrace(LogModuleTag::StoreService)
            << (overwrite ? " SaveFileToStorageCommand: the file exists and will be overwritten"
                          : " SaveFileToStorageCommand: the file already exists");
        if (!overwrite) {
            // Finishing skips the later commands and all undos, so the received copy has to go
            // here.
            StorageFiles::removeOrRecord(data.received.path);
            return CommandResult::finish();
        }
    } else if (!object.storageDevice) {
        // The division rounds down: a file of 1,572,864 bytes asks for 1 megabyte. choose wants
        // strictly more free space than that plus the reserve.
        std::unique_ptr<StorageDevice> storage = storages.choose(int(data.fileSize / bytesPerMegabyte));
        if (!storage) {
            logWarn(LogModuleTag::StoreService)
                << " SaveFileToStorageCommand: There are no appropriate devices to save file";
            return CommandResult::fail();
        }
        object.storageDevice = std::move(storage);
    }
    const QString path = object.filePath();
    if (path.isEmpty()) {
        logWarn(LogModuleTag::StoreService) << " SaveFileToStorageCommand: cannot generate file path";
        return CommandResult::fail(pathRefusal(object));
    }
    logTrace(LogModuleTag::StoreService) << " SaveFileToStorageCommand: full path is " << path;
    // An object taken for new without asking the index never replaces a file.
    const StorageFiles::Existing existing
        = data.indexLookedUp ? StorageFiles::Existing::Replace : StorageFiles::Existing::Keep;
    InFlightFiles::clear(data.inFlightNote);
    // The note is made before the move starts and stays after a success; here only a failed move
    // or takeBack clears it.
    data.inFlightNote = InFlightFiles::note(folders, data.received.path, path, object.sopInstanceUid);
    const StorageFiles::MoveResult moved
        = StorageFiles::moveIntoStorage(folders, data.received.path, path, data.replacedFileBackup, existing);
    if (moved == StorageFiles::MoveResult::Moved) {
        data.storedFilePath = path;
        return CommandResult::proceed();
    }
    InFlightFiles::clear(data.inFlightNote);
    data.inFlightNote.clear();
    // A file already at the place of an object taken for new may be the object's own: the index says.
    if (moved == StorageFiles::MoveResult::Occupied) {
        const CommandResult lookedUp = IndexLookUp::resolve(data);
        // The second pass may find the object indexed and end as a duplicate. Otherwise, with
        // indexLookedUp set, it moves with Existing::Replace, which never answers Occupied, so the
        // recursion stops.
        return lookedUp.failed ? lookedUp : place(data, storages, folders);
    }
    if (moved == StorageFiles::MoveResult::FolderFailed) {
        logWarn(LogModuleTag::StoreService)
            << " SaveFileToStorageCommand: Creating the folder " << QFileInfo(path).absolutePath() << " failed";
    } else {
        logWarn(LogModuleTag::StoreService) << " SaveFileToStorageCommand: Saving file to " << path << " failed";
    }
    // Has to happen here: storedFilePath is still empty after a failed move, so takeBack would
    // return at once and leave the new folders behind.
    StorageFiles::removeEmptyFolders(folders, object.storageDevice->storagePath(), path);
    return CommandResult::fail();
}

void SaveFileToStorageCommand::takeBack(StoreDicomFileContextData& data, KnownFolders& folders)
{
    // Empty when place never ran, failed or was already taken back, which makes a further call
    // harmless.
    if (data.storedFilePath.isEmpty())
        return;
    // The file leaves first, because only empty folders can be removed; a restored backup keeps
    // its folder in place.
    StorageFiles::moveBack(data.received.path, data.storedFilePath, data.replacedFileBackup);
    StorageFiles::removeEmptyFolders(folders, data.object->storageDevice->storagePath(), data.storedFilePath);
    InFlightFiles::clear(data.inFlightNote);
    data.inFlightNote.clear();
    data.storedFilePath.clear();
    data.replacedFileBackup.clear();
}
