#pragma once

#include "maintenance/MaintenanceTask.h"

// Deletes one series from the archive: its rows (and its study's when it was the study's last
// series) in one transaction, then its files; a file that cannot be deleted is recorded for the
// garbage collector. Queued both for removal by age and for removal by storage.
class RemoveTask : public MaintenanceTask {
public:
    using MaintenanceTask::MaintenanceTask;

protected:
    void execute() override;
};
