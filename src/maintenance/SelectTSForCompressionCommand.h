#pragma once

#include "pipeline/Command.h"

// Picks the target transfer syntax by the compression level; an object to be kept ends its
// pipeline here, successfully and untouched.
class SelectTSForCompressionCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
