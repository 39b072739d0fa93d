#pragma once

#include "maintenance/MaintenanceTask.h"

class UpdateDatabaseEntitiesTaskOperationHandler;

// Rewrites the study, series and object rows of one series indexed by an older version from its
// stored files, then stamps the series with the current index version.
class UpdateDatabaseEntitiesTask : public MaintenanceTask {
public:
    UpdateDatabaseEntitiesTask(int seriesId, qint64 sequenceNumber,
                               const UpdateDatabaseEntitiesTaskOperationHandler& pipeline);

protected:
    void execute() override;

private:
    enum class HeaderRefresh { Unread, Written, NotWritten };
    // The study and series rows rewritten from the first object's file (read up to the series level).
    HeaderRefresh refreshStudyAndSeries(const DicomObject& first) const;

    const UpdateDatabaseEntitiesTaskOperationHandler& m_pipeline;
};
