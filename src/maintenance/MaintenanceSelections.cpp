/*
 * Gathers the settings that limit the series selections and answers the summary queries. A summary
 * first looks at the server state's task type flags and goes to the database only when its own
 * type is scheduled. Otherwise it returns a fixed map as a normal success, so callers need no
 * special case for an idle type.
 */
#include "maintenance/MaintenanceSelections.h"

#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"

namespace MaintenanceSelections {
namespace {

bool taskTypeScheduled(const ServerState& state, ServerState::TaskTypeFlags flag)
{
    return (state.taskTypeFlags() & flag) != 0;
}

QMap<int, int> idleSummary()
{
    // Both codes are present with a count of 0, so a reader of the map finds the entries.
    return {{0, 0}, {2, 0}};
}

}  // namespace

// Gathered anew on each call, so a selection works with the values the settings give at that
// moment.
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

DbResult<QMap<int, int>> uploadedSummary(SqlConnection& connection, const ServerState& state)
{
    if (!taskTypeScheduled(state, ServerState::Upload))
        return idleSummary();
    return SeriesDAO::uploadedSummary(connection);
}

DbResult<QMap<int, int>> compressedSummary(SqlConnection& connection, const ServerState& state)
{
    if (!taskTypeScheduled(state, ServerState::Compression))
        return idleSummary();
    return SeriesDAO::compressedSummary(connection);
}

}
