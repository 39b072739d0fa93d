#pragma once

#include "pipeline/Command.h"

// Converts the loaded dataset to the context's target transfer syntax and gives the record the
// new syntax; a dataset already in the target passes unchanged.
class ChangeTransferSyntaxCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
