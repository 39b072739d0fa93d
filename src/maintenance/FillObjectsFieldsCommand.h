#pragma once

#include "pipeline/Command.h"

// Replaces the context's record by one built from the loaded file's object attributes, keeping the
// row id; fails when the file holds another SOP Instance UID than the row.
class FillObjectsFieldsCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
