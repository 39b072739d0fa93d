#pragma once

#include "pipeline/OperationHandler.h"

// Loads a stored object and converts it in memory to another transfer syntax; the context is a
// ConvertFileContextData. Nothing is undone: the stored file is only read.
class ConvertObjectOperationHandler : public OperationHandler {
public:
    ConvertObjectOperationHandler();
};
