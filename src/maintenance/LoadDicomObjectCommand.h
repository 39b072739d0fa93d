#pragma once

#include "pipeline/Command.h"

// Reads the stored file of the context's record, its long values left on disk, and notes its
// transfer syntax.
class LoadDicomObjectCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
