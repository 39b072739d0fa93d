#pragma once

#include "pipeline/Command.h"

// Writes the converted dataset, as a whole file in the target transfer syntax, to a new file of the
// temporary folder. Its undo removes that file (or leaves it to the garbage collector).
class WriteToTempFileCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
    void undo(QVariant& context) override;
};
