#pragma once

#include "maintenance/MaintenanceTask.h"

// Rewrites the study, series and object rows of one series indexed by an older version from its
// stored files, then stamps the series with the current index version.
class UpdateDatabaseEntitiesTask : public MaintenanceTask {
public:
    using MaintenanceTask::MaintenanceTask;

protected:
    void execute() override;
};
