#pragma once

#include "maintenance/MaintenanceTask.h"

class CompressionTaskOperationHandler;

// Recompresses every object of one series in place by the compression level and records the
// series' compression status: 1 when every object was converted or kept, 2 when one failed. A
// series whose object count changed during the run keeps status 0, so the next batch takes it again.
class CompressionTask : public MaintenanceTask {
public:
    CompressionTask(int seriesId, qint64 sequenceNumber, const CompressionTaskOperationHandler& pipeline);

protected:
    void execute() override;

private:
    const CompressionTaskOperationHandler& m_pipeline;
};
