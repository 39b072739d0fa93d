#pragma once

#include "pipeline/Command.h"

// Makes the regional archive's preferred transfer syntax the target; without one the object is
// sent as it is stored.
class SelectTSForUploadCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
