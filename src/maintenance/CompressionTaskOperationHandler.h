#pragma once

#include "pipeline/OperationHandler.h"

// Load, select the target by the compression level, convert, write to a temporary file, swap it
// in. One pipeline serves every compression task.
class CompressionTaskOperationHandler : public OperationHandler {
public:
    CompressionTaskOperationHandler();
};
