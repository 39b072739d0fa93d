#pragma once

#include "pipeline/OperationHandler.h"

// Load, select the target by the compression level, convert, write to a temporary file, swap it
// in. One process-wide pipeline serves every compression task.
class CompressionTaskOperationHandler : public OperationHandler {
public:
    static const CompressionTaskOperationHandler& instance();

private:
    CompressionTaskOperationHandler();
};
