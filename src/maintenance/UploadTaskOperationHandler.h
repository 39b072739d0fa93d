#pragma once

#include "pipeline/OperationHandler.h"

// Load, select the upstream archive's transfer syntax, convert, send. One process-wide pipeline
// serves every upload task.
class UploadTaskOperationHandler : public OperationHandler {
public:
    static const UploadTaskOperationHandler& instance();

private:
    UploadTaskOperationHandler();
};
