#pragma once

#include "pipeline/Command.h"

// Sends the converted dataset to the upstream archive; the context's status becomes the upload
// status, and anything but Uploaded fails the object.
class UploadDicomObjectCommand : public Command {
public:
    CommandResult execute(QVariant& context) override;
};
