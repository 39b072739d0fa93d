#pragma once

#include "pipeline/Command.h"

// The last step of the store pipeline: on any failure of an item it reports that the file could
// not be saved.
class NotificationCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
    void undo(QVariant& context) override;
};
