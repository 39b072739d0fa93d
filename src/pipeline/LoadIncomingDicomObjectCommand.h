#pragma once

#include "pipeline/Command.h"
#include "pipeline/IndexedSeriesHints.h"

#include <memory>

// Reads the received file and builds the object's records: rows the index already holds for its
// study, series and object are taken over (with their ids), the others are made from the file.
// An object of a series in the hints is not looked up: its records stay the file's own, taken for
// a new object of that series, and indexing it checks that against the index.
// A file that cannot be read, names no SOP class or instance or holds a UID that is none (read
// whole, a NUL inside included) or an indexed text with a NUL inside (spaces and NULs that pad its
// end are dropped) fails the item as not understood, one that names others than its
// sender announced as not matching; an object that contradicts the index (a stored object in
// another series, a stored series in another study) fails it too. A refusal for the file's content
// leaves its reason in the context.
class LoadIncomingDicomObjectCommand : public Command {
public:
    explicit LoadIncomingDicomObjectCommand(std::shared_ptr<IndexedSeriesHints> hints);

    CommandResult execute(QVariant& context) override;
    // Removes the received file; one that resists is left to the garbage collector.
    void undo(QVariant& context) override;

private:
    std::shared_ptr<IndexedSeriesHints> m_hints;
};
