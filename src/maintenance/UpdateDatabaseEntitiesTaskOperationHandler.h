#pragma once

#include "pipeline/OperationHandler.h"

// Load, rebuild the object record from its file, write it over its row. One pipeline
// serves every index-refresh task.
class UpdateDatabaseEntitiesTaskOperationHandler : public OperationHandler {
public:
    UpdateDatabaseEntitiesTaskOperationHandler();
};
