#pragma once

#include "pipeline/Command.h"

// Reads the received file and builds the object's records: rows the index already holds for its
// study, series and object are taken over (with their ids), the others are made from the file.
// An object whose Study, Series or SOP Instance UID (or a SOP Class or Transfer Syntax UID it
// has) is not a valid UID, or that contradicts the index (a stored object in another series, a
// stored series in another study), fails the item.
class LoadIncomingDicomObjectCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
    // Removes the received file; one that resists is left to the garbage collector.
    void undo(QVariant& context) override;
};
