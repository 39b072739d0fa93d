#pragma once

#include "pipeline/Command.h"
#include "pipeline/IndexedSeriesHints.h"
#include "pipeline/StorageDevicesCache.h"

#include <memory>

class EventSource;
class KnownFolders;
struct StoreDicomFileContextData;

// Indexes the stored object in one transaction: a new study and a new series get their rows, a
// grown series is marked for maintenance again, the object row is inserted (or rewritten for a
// replaced file); a serialization failure or deadlock with another store runs the transaction (or
// the single statement that writes the object row alone) again, and a transaction that cannot begin
// fails the item. The events of a new study or series are raised on `events` only once the rows are
// committed.
// An object taken for new in a series seen indexed costs one statement; when the index does not
// hold it as taken, the file is taken back, the object looked up and placed by what the index
// holds, and indexed as any other. The series of every indexed object goes into the hints.
class AddDicomObjectToDatabaseCommand : public Command {
public:
    // `folders` and `events` must outlive the command.
    AddDicomObjectToDatabaseCommand(std::shared_ptr<StorageDevicesCache> storages, KnownFolders& folders,
                                    std::shared_ptr<IndexedSeriesHints> hints, EventSource& events);

    CommandResult execute(QVariant& context) override;

private:
    CommandResult placeByTheIndex(StoreDicomFileContextData& data);

    std::shared_ptr<StorageDevicesCache> m_storages;
    KnownFolders& m_folders;
    std::shared_ptr<IndexedSeriesHints> m_hints;
    EventSource& m_events;
};
