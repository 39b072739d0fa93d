#pragma once

#include "pipeline/OperationHandler.h"

class DicomAssociationPool;

// Load, select the regional archive's transfer syntax, convert, send over the pool's
// associations. One pipeline serves every upload task.
class UploadTaskOperationHandler : public OperationHandler {
public:
    explicit UploadTaskOperationHandler(DicomAssociationPool& associations);
};
