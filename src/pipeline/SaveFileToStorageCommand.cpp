#include "pipeline/SaveFileToStorageCommand.h"

#include "core/logging/LogStream.h"
#include "pipeline/StorageFiles.h"
#include "pipeline/StoreDicomFileContextData.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QFileInfo>

namespace {

constexpr qint64 bytesPerMegabyte = 1048576;

bool isIndexed(const DicomObject& object)
{
    return object.id != -1 && object.series->id != -1 && object.series->study->id != -1;
}

// With a storage root at hand, only the object's own values (UIDs, Patient ID) keep the layout from
// making its path.
FailureReason pathRefusal(const DicomObject& object)
{
    const bool hasRoot = object.storageDevice && !object.storageDevice->storagePath().isEmpty();
    return hasRoot ? FailureReason::CannotUnderstand : FailureReason::OutOfResources;
}

}  // namespace

SaveFileToStorageCommand::SaveFileToStorageCommand(std::shared_ptr<StorageDevicesCache> storages)
    : m_storages(std::move(storages))
{
}

CommandResult SaveFileToStorageCommand::execute(QVariant& context)
{
    std::optional<StoreDicomFileContextData> item = StoreDicomFileContextData::loadedItem(context);
    if (!item)
        return CommandResult::fail();
    StoreDicomFileContextData& data = *item;
    DicomObject& object = *data.object;
    if (isIndexed(object)) {
        const bool overwrite = ArchivingAndStorageSettings::instance()->overwriteImage();
        logTrace(LogModuleTag::StoreService)
            << (overwrite ? " SaveFileToStorageCommand: the file exists and will be overwritten"
                          : " SaveFileToStorageCommand: the file already exists");
        if (!overwrite) {
            StorageFiles::removeOrRecord(data.received.path);
            return CommandResult::finish();
        }
    } else {
        std::unique_ptr<StorageDevice> storage = m_storages->choose(int(data.fileSize / bytesPerMegabyte));
        if (!storage) {
            logWarn(LogModuleTag::StoreService)
                << " SaveFileToStorageCommand: There are no appropriate devices to save file";
            return CommandResult::fail();
        }
        object.storageDevice = std::move(storage);
    }
    const QString path = object.filePath();
    if (path.isEmpty()) {
        logWarn(LogModuleTag::StoreService) << " SaveFileToStorageCommand: can not generate file path";
        return CommandResult::fail(pathRefusal(object));
    }
    logTrace(LogModuleTag::StoreService) << " SaveFileToStorageCommand: full path is " << path;
    const StorageFiles::MoveResult moved
        = StorageFiles::moveIntoStorage(data.received.path, path, data.replacedFileBackup);
    if (moved == StorageFiles::MoveResult::Moved) {
        data.storedFilePath = path;
        context = StoreDicomFileContextData::toVariant(data);
        return CommandResult::proceed();
    }
    if (moved == StorageFiles::MoveResult::FolderFailed) {
        logWarn(LogModuleTag::StoreService) << " SaveFileToStorageCommand: Creating the folder "
                                            << QFileInfo(path).absolutePath() << " failed";
    } else {
        logWarn(LogModuleTag::StoreService) << " SaveFileToStorageCommand: Saving file to " << path << " failed";
    }
    StorageFiles::removeEmptyFolders(object.storageDevice->storagePath(), path);
    return CommandResult::fail();
}

void SaveFileToStorageCommand::undo(QVariant& context)
{
    StoreDicomFileContextData data = StoreDicomFileContextData::fromVariant(context);
    if (data.storedFilePath.isEmpty())
        return;
    StorageFiles::moveBack(data.received.path, data.storedFilePath, data.replacedFileBackup);
    StorageFiles::removeEmptyFolders(data.object->storageDevice->storagePath(), data.storedFilePath);
    data.storedFilePath.clear();
    data.replacedFileBackup.clear();
    context = StoreDicomFileContextData::toVariant(data);
}
