#pragma once

#include "pipeline/Command.h"

// Puts the converted file in place of the stored one and writes the record's new transfer syntax:
// the stored file is renamed to its backup name (the path followed by ".bak.bak"), the converted
// file takes the stored name, the row is updated, and only then is the backup removed. A failing
// step puts the stored file back; a backup name already taken fails the object untouched.
class CommitCompressedFileCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
