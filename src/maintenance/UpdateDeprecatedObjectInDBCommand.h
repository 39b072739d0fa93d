#pragma once

#include "pipeline/Command.h"

// Writes the context's record over its object row, by row id.
class UpdateDeprecatedObjectInDBCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
