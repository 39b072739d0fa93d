#pragma once

#include "pipeline/Command.h"

// Stops objects that a retrieval asked the regional archive for: they are handed to the relaying
// retrieval through the relay registry instead of being archived. In the pipeline only while the
// regional archive and its extended search are switched on.
class CheckIsTheFileFromRegionalArchiveCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
