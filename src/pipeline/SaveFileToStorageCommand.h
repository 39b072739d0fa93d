#pragma once

#include "pipeline/Command.h"
#include "pipeline/StorageDevicesCache.h"

#include <memory>

class KnownFolders;
struct StoreDicomFileContextData;

// Moves the received file to its place in a storage: a new object (or one of a new study or
// series) goes to the first storage with room, a stored one keeps its storage. A copy of a stored
// object ends the item as a success without changes, unless "storage/ovewrite-image" is on; then
// the stored file is replaced and kept aside until the index holds the new one. An object whose
// values the storage layout refuses to make a path of fails as not understood. An object taken for
// new without a look-up is looked up first when a file already lies at its place. Folders are made
// and forgotten through the known folders given, which must outlive the command.
class SaveFileToStorageCommand : public Command {
public:
    SaveFileToStorageCommand(std::shared_ptr<StorageDevicesCache> storages, KnownFolders& folders);

    CommandResult execute(QVariant& context) override;
    // Takes the file out of the storage again and restores the file it replaced; folders left empty
    // go too (a failed move removes them at once).
    void undo(QVariant& context) override;

    // The two steps on an item's record, for a step that has to place the file anew.
    static CommandResult place(StoreDicomFileContextData& data, StorageDevicesCache& storages, KnownFolders& folders);
    static void takeBack(StoreDicomFileContextData& data, KnownFolders& folders);

private:
    std::shared_ptr<StorageDevicesCache> m_storages;
    KnownFolders& m_folders;
};
