#pragma once

#include "pipeline/Command.h"

// Reads the received file and builds the object's records: rows the index already holds for its
// study, series and object are taken over (with their ids), the others are made from the file.
// A file that cannot be read or names no SOP class or instance fails the item as not understood,
// one that names others than its sender announced as not matching; an object that contradicts the
// index (a stored object in another series, a stored series in another study) fails it too.
class LoadIncomingDicomObjectCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
    // Removes the received file; one that resists is left to the garbage collector.
    void undo(QVariant& context) override;
};
