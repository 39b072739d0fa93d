#pragma once

#include "pipeline/Command.h"

class DicomAssociationPool;

// Sends the converted dataset to the regional archive over an association of the pool; the
// context's status becomes the upload status, and anything but Uploaded fails the object.
class UploadDicomObjectCommand : public Command {
public:
    explicit UploadDicomObjectCommand(DicomAssociationPool& associations);

    CommandResult execute(QVariant& context) override;

private:
    DicomAssociationPool& m_associations;
};
