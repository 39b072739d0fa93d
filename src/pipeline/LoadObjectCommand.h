#pragma once

#include "pipeline/Command.h"

// Reads the stored file of the context's object, its long values left on disk.
class LoadObjectCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
