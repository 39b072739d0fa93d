#pragma once

#include "pipeline/Command.h"

// Indexes the stored object in one transaction: a new study and a new series get their rows, a
// grown series is marked for maintenance again, the object row is inserted (or rewritten for a
// replaced file). The events of a new study or series are raised only once the rows are committed.
class AddDicomObjectToDatabaseCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
