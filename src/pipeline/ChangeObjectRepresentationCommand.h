#pragma once

#include "pipeline/Command.h"

// Converts the loaded file of the context to the target transfer syntax. An object already in the
// target, or a video object, finishes the pipeline unconverted.
class ChangeObjectRepresentationCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
