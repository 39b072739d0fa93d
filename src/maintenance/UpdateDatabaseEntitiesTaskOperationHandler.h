#pragma once

#include "pipeline/OperationHandler.h"

// Load, rebuild the object record from its file, write it over its row. One process-wide pipeline
// serves every index-refresh task.
class UpdateDatabaseEntitiesTaskOperationHandler : public OperationHandler {
public:
    static const UpdateDatabaseEntitiesTaskOperationHandler& instance();

private:
    UpdateDatabaseEntitiesTaskOperationHandler();
};
