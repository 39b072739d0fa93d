#pragma once

#include "pipeline/CommandResult.h"

struct StoreDicomFileContextData;

// The store road's look-up of an item in the index.
class IndexLookUp {
public:
    // Replaces the item's records, made from its file, by the rows the index holds for its study,
    // series and object (with their ids); a stored object keeps its storage, a new one the storage
    // chosen for it, if any. Fails the item when the index can't be read, and when it contradicts
    // the file (a stored object in another series, a stored series in another study): as a lack of
    // resources, since the data set may be sound and be taken once the index is put right.
    static CommandResult resolve(StoreDicomFileContextData& data);
};
