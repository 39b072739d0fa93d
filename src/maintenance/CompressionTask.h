#pragma once

#include "maintenance/MaintenanceTask.h"

// Recompresses every object of one series in place by the compression level and records the
// series' compression status: 1 when every object was converted or kept, 2 when one failed. A
// series whose object count changed during the run keeps status 0, so the next batch takes it again.
class CompressionTask : public MaintenanceTask {
public:
    using MaintenanceTask::MaintenanceTask;

protected:
    void execute() override;
};
