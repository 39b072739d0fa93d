/*
 * Assembles the store pipeline as a list of commands: load, optional regional archive check, move
 * into a storage, index, notify. The regional archive switches are read once, here, so changing
 * them affects only handlers built afterwards.
 */
#include "pipeline/StoreDicomFileOperationHandler.h"

#include "pipeline/AddDicomObjectToDatabaseCommand.h"
#include "pipeline/CheckIsTheFileFromRegionalArchiveCommand.h"
#include "pipeline/LoadIncomingDicomObjectCommand.h"
#include "pipeline/NotificationCommand.h"
#include "pipeline/SaveFileToStorageCommand.h"
#include "settings/RegionalArchiveSettings.h"

StoreDicomFileOperationHandler::StoreDicomFileOperationHandler(std::shared_ptr<StorageDevicesCache> storages,
                                                               KnownFolders& folders,
                                                               std::shared_ptr<IndexedSeriesHints> hints,
                                                               EventSource& events,
                                                               RegionalArchiveRetrievedObjects& retrieved)
{
    // The hints are copied here because the index command below needs the same object; both
    // commands then share one instance.
    addCommand(std::make_unique<LoadIncomingDicomObjectCommand>(hints));
    const RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
    if (regional->enabled() && regional->extendedSearchEnabled())
        addCommand(std::make_unique<CheckIsTheFileFromRegionalArchiveCommand>(retrieved));
    addCommand(std::make_unique<SaveFileToStorageCommand>(storages, folders));
    // The last use of both shared pointers, so they can be moved; a command added below that needs
    // them would find them empty.
    addCommand(
        std::make_unique<AddDicomObjectToDatabaseCommand>(std::move(storages), folders, std::move(hints), events));
    addCommand(std::make_unique<NotificationCommand>(events));
}
