#include "maintenance/MaintenanceSelections.h"

#include "db/SeriesDAO.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"

namespace MaintenanceSelections {
namespace {

bool taskTypeScheduled(ServerState::TaskTypeFlags flag)
{
    return (ServerState::instance()->taskTypeFlags() & flag) != 0;
}

void storeIdle(QMap<int, int>& summary)
{
    summary.insert(0, 0);
    summary.insert(2, 0);
}

}  // namespace

SeriesSelectionSettings currentSettings()
{
    const ArchivingAndStorageSettings* archiving = ArchivingAndStorageSettings::instance();
    SeriesSelectionSettings settings;
    settings.regionalArchiveEnabled = RegionalArchiveSettings::instance()->enabled();
    settings.removeNotUploaded = archiving->removeNotUploadedEnabled();
    settings.storeDays = archiving->autoremoveStoreDays();
    settings.compressAfter = archiving->compressAfter();
    settings.uploadLimit = archiving->regionalArchiveTaskCount();
    settings.removeLimit = archiving->autoremoveTaskCount();
    settings.removeByStorageLimit = archiving->autoremoveByStorageTaskCount();
    settings.compressionLimit = archiving->compressionTaskCount();
    return settings;
}

bool uploadedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection)
{
    if (!taskTypeScheduled(ServerState::Upload)) {
        storeIdle(summary);
        return true;
    }
    return SeriesDAO::uploadedSummary(summary, std::move(connection));
}

bool compressedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection)
{
    if (!taskTypeScheduled(ServerState::Compression)) {
        storeIdle(summary);
        return true;
    }
    return SeriesDAO::compressedSummary(summary, std::move(connection));
}

}
