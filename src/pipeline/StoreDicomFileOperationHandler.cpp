#include "pipeline/StoreDicomFileOperationHandler.h"

#include "pipeline/AddDicomObjectToDatabaseCommand.h"
#include "pipeline/CheckIsTheFileFromRegionalPacsCommand.h"
#include "pipeline/LoadIncomingDicomObjectCommand.h"
#include "pipeline/NotificationCommand.h"
#include "pipeline/SaveFileToStorageCommand.h"
#include "settings/RegionalPacsSettings.h"

StoreDicomFileOperationHandler::StoreDicomFileOperationHandler(std::shared_ptr<StorageDevicesCache> storages,
                                                               std::shared_ptr<IndexedSeriesHints> hints)
{
    addCommand(std::make_unique<LoadIncomingDicomObjectCommand>(hints));
    const RegionalPacsSettings* regional = RegionalPacsSettings::instance();
    if (regional->enabled() && regional->extendedSearchEnabled())
        addCommand(std::make_unique<CheckIsTheFileFromRegionalPacsCommand>());
    addCommand(std::make_unique<SaveFileToStorageCommand>(storages));
    addCommand(std::make_unique<AddDicomObjectToDatabaseCommand>(std::move(storages), std::move(hints)));
    addCommand(std::make_unique<NotificationCommand>());
}
